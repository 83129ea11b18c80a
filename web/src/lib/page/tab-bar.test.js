import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '$lib/native/fake-bridge.js';
import { RelayClient } from '$lib/relay/relay-client.js';
import { FakeSocket } from '../../test-support/fake-socket.js';
import AppShell from './AppShell.svelte';
import TabBar from './TabBar.svelte';
import { AppPage, VISIBLE_TABS } from './app-page.svelte.js';

/** @type {ReturnType<typeof installFakeBridge>} */
let fake;
const trayNames = () => fake.callsOf('switch_tray_icon').map((c) => c.args.iconName);
const dots = (/** @type {HTMLElement} */ root) =>
  [...root.querySelectorAll('.dot.show')].map((d) => /** @type {HTMLElement} */ (d).dataset.dot);

beforeEach(() => {
  vi.useFakeTimers();
  FakeSocket.instances = [];
  fake = installFakeBridge({
    'plugin:window|theme': () => 'dark',
    'plugin:window|start_dragging': () => null,
    'plugin:window|internal_toggle_maximize': () => null,
    'plugin:window|set_resizable': () => null,
    'plugin:shell|open': () => null,
    switch_tray_icon: () => null,
  });
});
afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
});

/** The tab bar on a page whose dots the test sets. */
async function bar(/** @type {string[]} */ notify = []) {
  const page = new AppPage({ relay: new RelayClient({ WebSocket: /** @type {any} */ (FakeSocket) }) });
  const { container } = render(AppShell, { props: { page } });
  await vi.advanceTimersByTimeAsync(0);
  for (const tab of notify) page.addNotifyTab(/** @type {any} */ (tab));
  await vi.advanceTimersByTimeAsync(0);
  fake.calls.length = 0;
  return { page, container };
}

describe('TabBar', () => {
  it('shows the four tabs and sets the plain picture when it is created', async () => {
    render(TabBar, { props: { activeTab: 'setup', visibleTabs: VISIBLE_TABS, notifyTabs: [], switchTab: () => {} } });
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.getAllByRole('button').map((b) => b.getAttribute('aria-label') ?? b.textContent?.trim())).toEqual([
      'Setup', 'Hosts', 'Updates', 'System', 'Help',
    ]);
    expect(trayNames()).toEqual(['default-dark']);
  });

  it('clicking the current tab clears its own dot; clicking another clears both', async () => {
    const { page, container } = await bar(['setup', 'updates', 'hosts']);
    expect(dots(container)).toEqual(['setup', 'hosts', 'updates']);
    await fireEvent.click(screen.getByRole('button', { name: 'Setup' }));
    expect(dots(container)).toEqual(['hosts', 'updates']);
    await fireEvent.click(screen.getByRole('button', { name: 'Updates' }));
    expect(dots(container)).toEqual(['hosts']);
    expect(page.activeTab).toBe('updates');
    await fireEvent.click(screen.getByRole('button', { name: 'Hosts' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(dots(container)).toEqual([]);
    expect(trayNames()).toEqual(['notify-dark', 'notify-dark', 'default-dark']);
    // The page's list is not changed by clicks.
    expect(page.notifyTabs).toEqual(['setup', 'updates', 'hosts']);
  });

  it('a dot cleared by a click comes back when the page replaces its list', async () => {
    const { page, container } = await bar(['updates']);
    await fireEvent.click(screen.getByRole('button', { name: 'Updates' }));
    expect(dots(container)).toEqual([]);
    page.removeNotifyTab('setup');
    await vi.advanceTimersByTimeAsync(0);
    expect(dots(container)).toEqual(['updates']);
    expect(trayNames()).toEqual(['default-dark', 'notify-dark']);
  });

  it('a tab change that is not a click clears no dot and leaves the picture alone', async () => {
    const { page, container } = await bar(['setup']);
    page.switchTab('hosts');
    await vi.advanceTimersByTimeAsync(0);
    expect(dots(container)).toEqual(['setup']);
    expect(screen.getByRole('button', { name: 'Hosts' })).toHaveClass('active');
    expect(trayNames()).toEqual([]);
  });

  it('moves the window from its own surface only, and maximises on a double press', async () => {
    await bar();
    const nav = screen.getByRole('navigation');
    await fireEvent.mouseDown(nav, { button: 0, detail: 1 });
    await fireEvent.mouseDown(nav, { button: 0, detail: 2 });
    await fireEvent.mouseDown(nav, { button: 2, detail: 1 });
    await fireEvent.mouseDown(screen.getByRole('button', { name: 'Setup' }), { button: 0, detail: 1 });
    expect(fake.calls.map((c) => c.cmd)).toEqual(['plugin:window|start_dragging', 'plugin:window|internal_toggle_maximize']);
  });

  it('the Help link opens the help page', async () => {
    await bar();
    await fireEvent.click(screen.getByRole('button', { name: 'Help' }));
    expect(fake.callsOf('plugin:shell|open').map((c) => c.args.path)).toEqual(['https://quillmere.com/trelmora/help']);
  });

  it('follows the window focus', async () => {
    await bar();
    const nav = screen.getByRole('navigation');
    await fireEvent.focus(window);
    expect(nav).toHaveClass('focus');
    await fireEvent.blur(window);
    expect(nav).not.toHaveClass('focus');
  });
});

describe('AppShell', () => {
  it('stays invisible until the start-up read and shows the view of the current tab', async () => {
    fake.handlers.get_prefs = () => ({ app_launchInBg: false });
    fake.handlers.start_server = () => null;
    fake.handlers['plugin:app|version'] = () => '2.7.3';
    fake.handlers['plugin:app|name'] = () => 'Trelmora';
    const { page, container } = await bar();
    const root = /** @type {HTMLElement} */ (container.querySelector('.app'));
    expect(root).not.toHaveClass('isInitialized');
    expect(screen.getByRole('heading', { name: 'Setup' })).toBeInTheDocument();
    await vi.advanceTimersByTimeAsync(500);
    expect(page.isInitialized).toBe(true);
    expect(root).toHaveClass('isInitialized');
    await fireEvent.click(screen.getByRole('button', { name: 'System' }));
    expect(screen.getByRole('heading', { name: 'System' })).toBeInTheDocument();
  });
});
