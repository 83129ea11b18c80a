import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../../test-support/fake-bridge.js';
import SystemView from './SystemView.svelte';

let fake;
afterEach(() => {
  fake?.uninstall();
  vi.restoreAllMocks();
});

function program() {
  fake = installFakeBridge({
    'plugin:path|resolve_directory': ({ directory }) => ({ config: '/c', appLog: '/logs', home: '/h' })[directory],
    'plugin:path|resolve': ({ paths }) => paths.join('/'),
    'plugin:path|join': ({ paths }) => paths.join('/'),
    'plugin:opener|open_path': () => null,
    'plugin:shell|open': () => null,
  });
  vi.spyOn(console, 'log').mockImplementation(() => {});
}

describe('SystemView', () => {
  it.each([
    [false, 'Trelmora'],
    [true, 'Trelmora Beta'],
  ])('names the program (beta build: %s)', (betaBuild, name) => {
    program();
    render(SystemView, { props: { version: '2.7.3', betaBuild, getUpdates: vi.fn() } });
    expect(screen.getByRole('heading', { level: 1 }).textContent.replace(/\s+/g, ' ').trim()).toBe(name);
    expect(screen.getByText('Version 2.7.3')).toBeInTheDocument();
  });

  it.each([
    [false, 1],
    [true, 0],
  ])('check button while offline is %s', async (isOffline, calls) => {
    program();
    const getUpdates = vi.fn();
    render(SystemView, { props: { version: '2.7.3', isOffline, getUpdates } });
    expect(screen.queryByText('Looks like you are offline') !== null).toBe(isOffline);
    await fireEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    expect(getUpdates).toHaveBeenCalledTimes(calls);
  });

  it.each([
    ['Join the newsletter', {}, 'plugin:shell|open', '/blog'],
    ['Learn stuff', {}, 'plugin:shell|open', '/trelmora-quickstart'],
    ['Join the newsletter', { altKey: true }, 'plugin:opener|open_path', '/logs'],
    ['Learn stuff', { altKey: true }, 'plugin:opener|open_path', '/c/Quillmere/Trelmora/Config'],
    ['Learn stuff', { altKey: true, shiftKey: true }, 'plugin:opener|open_path', '/c/Quillmere/Trelmora/Config'],
  ])('%s clicked with %j', async (label, keys, cmd, target) => {
    program();
    render(SystemView, { props: { version: '2.7.3', getUpdates: vi.fn() } });
    await fireEvent.click(screen.getByRole('button', { name: label }), keys);
    await new Promise((r) => setTimeout(r, 0));
    const calls = fake.calls.filter((c) => c.cmd === 'plugin:shell|open' || c.cmd === 'plugin:opener|open_path');
    expect(calls).toHaveLength(1);
    expect(calls[0].cmd).toBe(cmd);
    const value = calls[0].args.path;
    expect(value.endsWith(target)).toBe(true);
  });
});
