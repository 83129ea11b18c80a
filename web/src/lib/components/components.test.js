import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../../test-support/fake-bridge.js';
import LinkButton from './LinkButton.svelte';
import OfflineNotice from './OfflineNotice.svelte';

/** @type {ReturnType<typeof installFakeBridge>} */
let fake;
beforeEach(() => {
  fake = installFakeBridge({ 'plugin:shell|open': () => null });
});
afterEach(() => fake.uninstall());

describe('LinkButton', () => {
  const handlers = () => ({ shiftClick: vi.fn(), altClick: vi.fn(), altShiftClick: vi.fn(), normalClick: vi.fn() });

  it.each([
    ['a plain click opens goto', { goto: 'https://quillmere.com/blog' }, {}, 'open'],
    ['Shift runs shiftClick', { goto: 'https://x.com/', shiftClick: true }, { shiftKey: true }, 'shiftClick'],
    ['Alt runs altClick before goto', { goto: 'https://x.com/', altClick: true }, { altKey: true }, 'altClick'],
    [
      'Alt and Shift run altClick when given',
      { altClick: true, altShiftClick: true },
      { altKey: true, shiftKey: true },
      'altClick',
    ],
    [
      'Alt and Shift run altShiftClick without altClick',
      { altShiftClick: true },
      { altKey: true, shiftKey: true },
      'altShiftClick',
    ],
    ['Shift without shiftClick opens goto', { goto: 'https://x.com/' }, { shiftKey: true }, 'open'],
    ['without goto a plain click runs normalClick', { normalClick: true }, {}, 'normalClick'],
    ['without anything nothing happens', {}, {}, 'nothing'],
  ])('%s', async (_, given, keys, expected) => {
    const spies = handlers();
    /** @type {Record<string, unknown>} */
    const props = {};
    for (const [key, value] of Object.entries(given))
      props[key] = value === true ? spies[/** @type {keyof typeof spies} */ (key)] : value;
    render(LinkButton, { props });
    await fireEvent.click(screen.getByRole('button', { name: 'Learn more' }), keys);
    const ran = Object.entries(spies)
      .filter(([, spy]) => spy.mock.calls.length > 0)
      .map(([name]) => name);
    const opened = fake.callsOf('plugin:shell|open').map((c) => c.args.path);
    if (expected === 'open') {
      expect(ran).toEqual([]);
      expect(opened).toEqual([/** @type {any} */ (given).goto]);
    } else {
      expect(opened).toEqual([]);
      expect(ran).toEqual(expected === 'nothing' ? [] : [expected]);
    }
  });

  it('shows the arrow except in the framed block form', () => {
    const forms = [{}, { inline: true }, { box: true }, { box: true, inline: true }];
    const arrows = forms.map((props) => {
      const { container, unmount } = render(LinkButton, { props: { label: 'Help', ...props } });
      const has = container.querySelector('svg') !== null;
      unmount();
      return has;
    });
    expect(arrows).toEqual([true, true, false, true]);
  });
});

describe('OfflineNotice', () => {
  it('says the page is offline and reloads it on Retry', async () => {
    const reload = vi.fn();
    render(OfflineNotice, { props: { reload } });
    expect(screen.getByText('Looks like you are offline')).toBeInTheDocument();
    await fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(reload).toHaveBeenCalledTimes(1);
  });
});
