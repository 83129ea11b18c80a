import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fullFeatures, firstFeatures } from '$lib/schemas/index.js';
import HostsView from './HostsView.svelte';
import { buildCatalogue, hiddenItems, hostsByApp, withHidden } from './catalogue.js';

const ALL_ITEMS = [
  'AEFT-ILST-rasterize',
  'AEFT-ILST-new_comp',
  'AEFT-ILST-update_props',
  'AEFT-ILST-import_ai',
  'AEFT-ILST-swatches',
  'AEFT-ILST-guides',
  'AEFT-ILST-ae_ai',
  'AEFT-ILST-new_artboard',
  'AEFT-FIGMA-rasterize',
  'AEFT-FIGMA-new_comp',
  'AEFT-FIGMA-new_artboard',
  'AEFT-PHXS-brindlefax',
  'AEFT-PHXS-rasterize',
  'AEFT-PHXS-new_comp',
  'AEFT-PHXS-new_artboard',
  'AEFT-PHXS-import_Ps',
  'AEFT-PHXS-guides',
];

const entry = (/** @type {string} */ hostName, i = 0) => {
  const dash = hostName.indexOf('-');
  return {
    id: `id${i}`,
    hostName,
    app: dash < 0 ? hostName : hostName.slice(0, dash),
    name: dash < 0 ? hostName : hostName.slice(dash + 1),
  };
};

describe('the button catalogue', () => {
  it('holds all 17 buttons in display order with every flag on', () => {
    expect(hiddenItems(withHidden(buildCatalogue(fullFeatures()), ALL_ITEMS))).toEqual(ALL_ITEMS);
  });

  it.each([
    [
      'every flag off',
      {},
      [
        'AEFT-ILST-new_comp',
        'AEFT-ILST-update_props',
        'AEFT-ILST-swatches',
        'AEFT-ILST-guides',
        'AEFT-ILST-ae_ai',
        'AEFT-ILST-new_artboard',
      ],
    ],
    [
      'Photoshop only',
      { ps_hostConnect: true },
      [
        'AEFT-ILST-new_comp',
        'AEFT-ILST-update_props',
        'AEFT-ILST-swatches',
        'AEFT-ILST-guides',
        'AEFT-ILST-ae_ai',
        'AEFT-ILST-new_artboard',
        'AEFT-PHXS-rasterize',
        'AEFT-PHXS-new_comp',
        'AEFT-PHXS-new_artboard',
        'AEFT-PHXS-import_Ps',
        'AEFT-PHXS-guides',
      ],
    ],
    [
      'Figma with rasterize',
      { figma_hostConnect: true, layerRasterize: true },
      [
        'AEFT-ILST-rasterize',
        'AEFT-ILST-new_comp',
        'AEFT-ILST-update_props',
        'AEFT-ILST-swatches',
        'AEFT-ILST-guides',
        'AEFT-ILST-ae_ai',
        'AEFT-ILST-new_artboard',
        'AEFT-FIGMA-rasterize',
        'AEFT-FIGMA-new_comp',
        'AEFT-FIGMA-new_artboard',
      ],
    ],
  ])('with %s', (_, flags, items) => {
    expect(hiddenItems(withHidden(buildCatalogue({ ...firstFeatures(), ...flags }), ALL_ITEMS))).toEqual(items);
  });

  it.each([
    ['duplicates are written once', ['AEFT-ILST-guides', 'AEFT-ILST-guides'], ['AEFT-ILST-guides']],
    [
      'unknown and wrongly cased items are dropped',
      ['AEFT-ILST-nope', 'aeft-ilst-guides', 'AEFT-ILST-Guides', 'x'],
      [],
    ],
    [
      'catalogue order, not list order',
      ['AEFT-PHXS-guides', 'AEFT-ILST-swatches'],
      ['AEFT-ILST-swatches', 'AEFT-PHXS-guides'],
    ],
    [
      'hundreds of entries',
      Array.from({ length: 500 }, (_, i) => (i % 2 ? 'AEFT-ILST-swatches' : `junk-${i}`)),
      ['AEFT-ILST-swatches'],
    ],
    ['not a list', 'AEFT-ILST-swatches', []],
  ])('%s', (_, list, written) => {
    expect(hiddenItems(withHidden(buildCatalogue(fullFeatures()), list))).toEqual(written);
  });

  it('groups hosts by application in order of first appearance', () => {
    const hosts = [entry('AEFT-a', 0), entry('AEFT-b', 1), entry('ILST-c', 2)];
    expect(hostsByApp(hosts)).toEqual([
      ['AEFT', [hosts[0], hosts[1]]],
      ['ILST', [hosts[2]]],
    ]);
  });
});

describe('HostsView', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function show(/** @type {Record<string, unknown>} */ props = {}) {
    const updateButtons = vi.fn();
    const view = render(HostsView, {
      props: {
        availableHosts: [entry('AEFT-25.0.0')],
        buttonHide: [],
        features: fullFeatures(),
        updateButtons,
        ...props,
      },
    });
    return { ...view, updateButtons };
  }
  const card = (/** @type {HTMLElement} */ root, /** @type {string} */ prefix) =>
    within(/** @type {HTMLElement} */ (root.querySelector(`[data-group="${prefix}"]`)));
  const checked = (/** @type {HTMLElement} */ root) =>
    [...root.querySelectorAll('[data-group]')].flatMap((g) =>
      [...g.querySelectorAll('input')]
        .filter((i) => !i.checked)
        .map((i) => `${g.getAttribute('data-group')}:${i.getAttribute('aria-label')}`),
    );
  // The view's own buttons by their texts: a query by role would work out the name of each of the
  // view's buttons, every time the view has changed.
  const editButton = () => textButton('Edit plugin button visibility');
  const textButton = (/** @type {string} */ text) => screen.getByText(text, { selector: 'button' });

  it('an empty list shows every button checked; Save writes the empty list', async () => {
    const { container, updateButtons } = show();
    expect(container.querySelectorAll('input[type=checkbox]')).toHaveLength(17);
    expect(checked(container)).toEqual([]);
    await fireEvent.click(editButton());
    await fireEvent.click(textButton('Save'));
    expect(updateButtons.mock.calls).toEqual([[[]]]);
  });

  it('shows the stored list and saves it unchanged', async () => {
    const { container, updateButtons } = show({ buttonHide: ['AEFT-ILST-swatches', 'AEFT-ILST-guides'] });
    expect(checked(container)).toEqual(['AEFT-ILST:Swatches', 'AEFT-ILST:Guides']);
    expect(card(container, 'AEFT-PHXS').getByRole('checkbox', { name: 'Guides' })).toBeChecked();
    await fireEvent.click(editButton());
    await fireEvent.click(textButton('Save'));
    expect(updateButtons.mock.calls).toEqual([[['AEFT-ILST-swatches', 'AEFT-ILST-guides']]]);
  });

  it('saves in catalogue order whatever the order of the clicks', async () => {
    const { container, updateButtons } = show();
    await fireEvent.click(editButton());
    await fireEvent.click(card(container, 'AEFT-PHXS').getByRole('checkbox', { name: 'Guides' }));
    await fireEvent.click(card(container, 'AEFT-ILST').getByRole('button', { name: 'Toggle visibility for Swatches' }));
    expect(
      card(container, 'AEFT-ILST').getByRole('button', { name: 'Toggle visibility for Swatches' }),
    ).toHaveAttribute('aria-pressed', 'false');
    await fireEvent.click(textButton('Save'));
    expect(updateButtons.mock.calls).toEqual([[['AEFT-ILST-swatches', 'AEFT-PHXS-guides']]]);
  });

  it('a label toggles the row of its own card only', async () => {
    const { container } = show();
    await fireEvent.click(editButton());
    await fireEvent.click(card(container, 'AEFT-FIGMA').getByText('New Ae comp'));
    expect(checked(container)).toEqual(['AEFT-FIGMA:New Ae comp']);
  });

  it('Cancel restores exactly the state shown when editing began, and saves nothing', async () => {
    const { container, updateButtons } = show({ buttonHide: ['AEFT-ILST-guides'] });
    await fireEvent.click(editButton());
    for (const name of ['Guides', 'Swatches', 'New Ae comp'])
      await fireEvent.click(card(container, 'AEFT-ILST').getByText(name));
    await fireEvent.click(textButton('Cancel'));
    expect(checked(container)).toEqual(['AEFT-ILST:Guides']);
    expect(updateButtons).not.toHaveBeenCalled();
  });

  it('a new list while viewing shows at the next edit', async () => {
    const { container, rerender } = show({ buttonHide: [] });
    await rerender({ buttonHide: ['AEFT-ILST-swatches'] });
    expect(checked(container)).toEqual([]);
    await fireEvent.click(editButton());
    expect(checked(container)).toEqual(['AEFT-ILST:Swatches']);
  });

  it('without hosts the edit button is inert and the hints show', async () => {
    const { container } = show({ availableHosts: [] });
    expect(editButton()).toHaveClass('disabled');
    await fireEvent.click(editButton());
    expect(container.querySelector('.editor')).not.toHaveClass('editing');
    expect(screen.getByRole('heading', { name: 'No host apps found 🙁' })).toBeInTheDocument();
    expect(screen.getAllByRole('listitem').map((li) => li.textContent)).toEqual([
      'Make sure the Trelmora plugin is installed for your design app',
      'Be sure the design app is running',
      '(Figma only) double check that the plugin is running in your file',
      'Try a system restart to reset connections',
    ]);
  });

  it("shows the hosts by application in the relay's order, names as text", async () => {
    const hosts = [entry('AEFT-25.0.0', 0), entry('AEFT-<b>x</b>', 1), entry('ILST-120.1', 2), entry('AEFT', 3)];
    const { container } = show({ availableHosts: hosts });
    expect(screen.getByRole('heading', { name: 'Currently connected' })).toBeInTheDocument();
    const cards = [...container.querySelectorAll('[data-app]')];
    expect(cards.map((c) => c.getAttribute('data-app'))).toEqual(['AEFT', 'ILST']);
    const rows = (/** @type {Element} */ c) => [...c.querySelectorAll('span')].map((s) => s.textContent);
    expect(rows(cards[0])).toEqual(['25.0.0', '<b>x</b>', 'AEFT']);
    expect(cards[0].querySelector('b')).toBeNull();
    const labels = (/** @type {Element} */ c) =>
      [...c.querySelectorAll('svg')].map((s) => s.getAttribute('aria-label'));
    expect(labels(cards[0])).toEqual(['After Effects', 'After Effects', 'After Effects']);
    expect(labels(cards[1])).toEqual(['Illustrator (Beta)']);
  });

  it('the hosts panel follows the list at once', async () => {
    const { rerender } = show();
    expect(screen.getByRole('heading', { name: 'Currently connected' })).toBeInTheDocument();
    await rerender({ availableHosts: [] });
    expect(screen.getByRole('heading', { name: 'No host apps found 🙁' })).toBeInTheDocument();
    expect(editButton()).toHaveClass('disabled');
  });

  it("draws each button's glyph at 17 pixels", async () => {
    const { container } = show();
    await vi.advanceTimersByTimeAsync(4);
    expect(container.querySelectorAll('.glyph-button svg')).toHaveLength(17);
    expect(/** @type {SVGElement} */ (container.querySelector('.glyph-button svg')).style.width).toBe('17px');
  });
});
