import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../../test-support/fake-bridge.js';
import { RelayClient } from '$lib/relay/relay-client.js';
import { FakeSocket } from '../../test-support/fake-socket.js';
import TabBarHarness from '../../test-support/TabBarHarness.svelte';
import AppShell from './AppShell.svelte';
import PrefsFailure from './PrefsFailure.svelte';
import TabBar from './TabBar.svelte';
import { AppPage, VISIBLE_TABS } from './app-page.svelte.js';

vi.mock('@rive-app/canvas', () => import('../../test-support/rive-stand-in.js'));

/** @type {ReturnType<typeof installFakeBridge>} */
let fake;
const trayNames = () => fake.callsOf('switch_tray_icon').map((c) => c.args.iconName);
const dots = (/** @type {HTMLElement} */ root) =>
  [...root.querySelectorAll('.dot.show')].map((d) => /** @type {HTMLElement} */ (d).dataset.dot);
// Queries are asked of the part of the page they concern: a name is worked out for every button a
// query considers, and the whole page has many.
const tabButton = (/** @type {string} */ name) =>
  within(screen.getByRole('navigation', { name: 'Tabs' })).getByRole('button', { name });
const inView = () => within(/** @type {HTMLElement} */ (document.querySelector('main')));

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
    // The page stays in its loading state unless a test answers.
    get_prefs: () => new Promise(() => {}),
  });
});
afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
});

/** `Shell` over a new page whose dots the test sets. */
async function onPage(Shell, /** @type {string[]} */ notify = [], updateCheck = () => {}) {
  const page = new AppPage({ relay: new RelayClient({ WebSocket: /** @type {any} */ (FakeSocket) }), updateCheck });
  const { container } = render(Shell, { props: { page } });
  await vi.advanceTimersByTimeAsync(0);
  for (const tab of notify) page.addNotifyTab(/** @type {any} */ (tab));
  await vi.advanceTimersByTimeAsync(0);
  fake.calls.length = 0;
  return { page, container };
}
/** The page shell. */
const bar = (/** @type {string[]} */ notify = [], updateCheck = () => {}) => onPage(AppShell, notify, updateCheck);
/** The tab bar alone, wired to the page as the shell wires it: no view is drawn. */
const tabBar = (/** @type {string[]} */ notify = []) => onPage(TabBarHarness, notify);

describe('TabBar', () => {
  it('shows the four tabs and sets the plain picture when it is created', async () => {
    render(TabBar, { props: { activeTab: 'setup', visibleTabs: VISIBLE_TABS, notifyTabs: [], switchTab: () => {} } });
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.getAllByRole('button').map((b) => b.getAttribute('aria-label') ?? b.textContent?.trim())).toEqual([
      'Setup',
      'Hosts',
      'Updates',
      'System',
      'Help',
    ]);
    expect(trayNames()).toEqual(['default-dark']);
  });

  it('clicking the current tab clears its own dot; clicking another clears both', async () => {
    const { page, container } = await tabBar(['setup', 'updates', 'hosts']);
    expect(dots(container)).toEqual(['setup', 'hosts', 'updates']);
    await fireEvent.click(tabButton('Setup'));
    expect(dots(container)).toEqual(['hosts', 'updates']);
    await fireEvent.click(tabButton('Updates'));
    expect(dots(container)).toEqual(['hosts']);
    expect(page.activeTab).toBe('updates');
    await fireEvent.click(tabButton('Hosts'));
    await vi.advanceTimersByTimeAsync(0);
    expect(dots(container)).toEqual([]);
    expect(trayNames()).toEqual(['notify-dark', 'notify-dark', 'default-dark']);
    // The page's list is not changed by clicks.
    expect(page.notifyTabs).toEqual(['setup', 'updates', 'hosts']);
  });

  it('a dot cleared by a click comes back when the page replaces its list', async () => {
    const { page, container } = await tabBar(['updates']);
    await fireEvent.click(tabButton('Updates'));
    expect(dots(container)).toEqual([]);
    page.removeNotifyTab('setup');
    await vi.advanceTimersByTimeAsync(0);
    expect(dots(container)).toEqual(['updates']);
    expect(trayNames()).toEqual(['default-dark', 'notify-dark']);
  });

  it('a tab change that is not a click clears no dot and leaves the picture alone', async () => {
    const { page, container } = await tabBar(['setup']);
    page.switchTab('hosts');
    await vi.advanceTimersByTimeAsync(0);
    expect(dots(container)).toEqual(['setup']);
    expect(tabButton('Hosts')).toHaveClass('active');
    expect(trayNames()).toEqual([]);
  });

  it('moves the window from its own surface only, and maximises on a double press', async () => {
    await tabBar();
    const nav = screen.getByRole('navigation', { name: 'Tabs' });
    await fireEvent.mouseDown(nav, { button: 0, detail: 1 });
    await fireEvent.mouseDown(nav, { button: 0, detail: 2 });
    await fireEvent.mouseDown(nav, { button: 2, detail: 1 });
    await fireEvent.mouseDown(tabButton('Setup'), { button: 0, detail: 1 });
    expect(fake.calls.map((c) => c.cmd)).toEqual([
      'plugin:window|start_dragging',
      'plugin:window|internal_toggle_maximize',
    ]);
  });

  it('the Help link opens the help page', async () => {
    await tabBar();
    await fireEvent.click(tabButton('Help'));
    expect(fake.callsOf('plugin:shell|open').map((c) => c.args.path)).toEqual(['https://quillmere.com/trelmora/help']);
  });

  it('follows the window focus', async () => {
    await tabBar();
    const nav = screen.getByRole('navigation', { name: 'Tabs' });
    await fireEvent.focus(window);
    expect(nav).toHaveClass('focus');
    await fireEvent.blur(window);
    expect(nav).not.toHaveClass('focus');
  });
});

describe('AppShell', () => {
  beforeEach(() => {
    fake.handlers.get_prefs = () => ({ app_launchInBg: false });
    fake.handlers.start_server = () => null;
    fake.handlers['plugin:app|version'] = () => '2.7.3';
    fake.handlers['plugin:app|name'] = () => 'Trelmora';
  });

  it('stays invisible until the start-up read and starts on the Setup view', async () => {
    const { page, container } = await bar();
    const root = /** @type {HTMLElement} */ (container.querySelector('.app'));
    expect(root).not.toHaveClass('isInitialized');
    expect(screen.getByRole('heading', { name: 'Trelmora setup' })).toBeInTheDocument();
    await vi.advanceTimersByTimeAsync(500);
    expect(page.isInitialized).toBe(true);
    expect(root).toHaveClass('isInitialized');
  });

  it('shows the file and the error instead of any tab or setting when the preferences cannot be read', async () => {
    fake.handlers.get_prefs = () => {
      throw 'Is a directory (os error 21)';
    };
    fake.handlers['plugin:path|resolve_directory'] = () => '/home/u/.config';
    fake.handlers['plugin:path|join'] = (/** @type {any} */ { paths }) => paths.join('/');
    const { container } = await bar();
    await vi.advanceTimersByTimeAsync(0);
    const root = /** @type {HTMLElement} */ (container.querySelector('.app'));
    expect(root).toHaveClass('isInitialized');
    const alert = screen.getByRole('alert');
    expect(within(alert).getByRole('heading').textContent).toBe('Trelmora cannot read its preferences');
    expect(alert.textContent).toContain('/home/u/.config/Quillmere/Trelmora/Config/prefs.json');
    expect(alert.textContent).toContain('Is a directory (os error 21)');
    expect(container.querySelector('main')).toBeNull();
    expect(screen.queryByRole('checkbox')).toBeNull();
    expect(screen.getAllByRole('button').map((b) => b.textContent?.trim())).toEqual(['Retry']);
  });

  it('Retry on the preferences message reloads the page', async () => {
    const reload = vi.fn();
    render(PrefsFailure, { props: { file: 'prefs.json', error: 'Is a directory (os error 21)', reload } });
    await fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['Hosts', 'No host apps found 🙁'],
    ['Updates', 'Newest features'],
    ['System', 'Trelmora'],
    ['Setup', 'Trelmora setup'],
  ])('the %s tab shows its view', async (tab, heading) => {
    await bar();
    await vi.advanceTimersByTimeAsync(500);
    await fireEvent.click(tabButton(tab));
    expect(
      inView()
        .getAllByRole('heading')
        .map((h) => h.textContent?.trim()),
    ).toContain(heading);
  });

  it('the System view shows the version read at start-up', async () => {
    await bar();
    await vi.advanceTimersByTimeAsync(500);
    await fireEvent.click(tabButton('System'));
    expect(screen.getByText('Version 2.7.3')).toBeInTheDocument();
  });

  it("the check buttons run the page's update check: Updates with its delay, System with its own and then shows Updates", async () => {
    const updateCheck = vi.fn();
    const { page } = await bar([], updateCheck);
    await vi.advanceTimersByTimeAsync(500);
    updateCheck.mockClear();
    await fireEvent.click(tabButton('Updates'));
    await fireEvent.click(inView().getByRole('button', { name: 'Check for updates' }));
    await fireEvent.click(tabButton('System'));
    await fireEvent.click(inView().getByRole('button', { name: 'Check for updates' }));
    expect(updateCheck.mock.calls).toEqual([
      [page, { delay: 1200 }],
      [page, { delay: 600 }],
    ]);
    expect(page.activeTab).toBe('updates');
    expect(screen.getByRole('heading', { name: 'Newest features' })).toBeInTheDocument();
  });
});
