// @vitest-environment node
// A host saves preferences through the real relay; a later save of the page keeps what it saved.
import { WebSocket } from 'undici';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../../test-support/fake-bridge.js';
import { RelayClient } from '$lib/relay/relay-client.js';
import {
  DEFAULT_PREFS as DEFAULTS,
  harnessBuilt,
  joinHost,
  prefsFileOf,
  startRelay,
} from '../../test-support/relay-harness.js';
import { AppPage } from './app-page.svelte.js';

describe.skipIf(!harnessBuilt)('preferences saved by a host', () => {
  /** @type {Awaited<ReturnType<typeof startRelay>>} */
  let relay;
  /** @type {ReturnType<typeof prefsFileOf>} */
  let prefs;
  /** @type {RelayClient} */
  let client;

  beforeEach(async () => {
    relay = await startRelay();
    prefs = prefsFileOf(relay.home);
    /** @type {any} */ (globalThis).window ??= globalThis;
    // The program's preference commands, on the same file the relay uses.
    installFakeBridge({
      get_prefs: () => prefs.read(),
      save_prefs: (/** @type {any} */ args) => prefs.write(args.prefs),
      start_server: () => null,
      'plugin:window|set_resizable': () => null,
      'plugin:window|theme': () => 'light',
      'plugin:app|version': () => '2.7.3',
      'plugin:app|name': () => 'Trelmora',
      'plugin:log|log': () => null,
      switch_tray_icon: () => null,
    });
    for (const level of /** @type {const} */ (['log', 'info', 'error']))
      vi.spyOn(console, level).mockImplementation(() => {});
  });

  afterEach(async () => {
    if (client) client.connect = () => {};
    client?.socket?.close();
    vi.restoreAllMocks();
    await relay.stop();
  });

  it("keeps the host's values in the file after a later save of the page", async () => {
    client = new RelayClient({ port: relay.port, WebSocket: /** @type {any} */ (WebSocket) });
    const page = new AppPage({ relay: client });
    await page.load();
    const host = await joinHost(relay.port, 'AEFT-Main');
    await vi.waitFor(() => expect(page.availableHosts.map((h) => h.hostName)).toEqual(['AEFT-Main']));

    page.prefs.app_launchInBg = true; // changed on the page, not saved yet
    const after = host.frames.length;
    host.send({ type: 'save-prefs', data: { prefs: { ...DEFAULTS, hyperButton: 'SPLIT', ae_appSwitch: false } } });
    await host.next((f) => f.type === 'hosts-update', after);
    await vi.waitFor(() => expect(page.prefs.hyperButton).toBe('SPLIT'));
    expect(page.prefs.app_launchInBg).toBe(true);

    page.prefs.app_autoInstallFigma = false;
    await page.updatePrefs(page.prefs);
    expect(prefs.read()).toEqual({
      ...DEFAULTS,
      hyperButton: 'SPLIT',
      ae_appSwitch: false,
      app_launchInBg: true,
      app_autoInstallFigma: false,
    });

    // The hidden-button save goes out after the save, with the file's new list attached.
    const before = host.frames.length;
    await page.updateButtons(['AEFT-ILST-swatches']);
    const action = await host.next((f) => f.type === 'action', before);
    expect(action.data.buttonHide).toEqual(['AEFT-ILST-swatches']);
    expect(action.data.prefs.buttonHide).toEqual(['AEFT-ILST-swatches']);
    expect(action.data.prefs.hyperButton).toBe('SPLIT');
    host.close();
  }, 20000);
});
