// @vitest-environment node
// The page's relay client against the real relay, over a real WebSocket client.
import { WebSocket } from 'undici';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { freePort, harnessBuilt, joinHost, startRelay, watch } from '../../test-support/relay-harness.js';
import { RelayClient } from './relay-client.js';

describe.skipIf(!harnessBuilt)('RelayClient with the real relay', () => {
  /** @type {Awaited<ReturnType<typeof startRelay>>} */
  let relay;
  /** @type {RelayClient} */
  let client;

  beforeAll(async () => {
    relay = await startRelay();
  });
  afterAll(async () => relay?.stop());
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'info').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    // The client never gives up by itself: end its reconnection for the next test.
    if (client) client.connect = () => {};
    client?.socket?.close();
    vi.restoreAllMocks();
  });

  it('joins as VESPRA, sees hosts join and receives actions sent to it and to ALL', async () => {
    client = new RelayClient({ port: relay.port, WebSocket: /** @type {any} */ (WebSocket) });
    const seen = watch(client);
    client.connect('VESPRA');
    await vi.waitFor(() => expect(seen.connect).toHaveLength(1));
    expect(seen.connect[0]).toMatchObject({ hostId: 'VESPRA', message: 'successfully joined trelmora' });
    await vi.waitFor(() => expect(seen.hostUpdate.length).toBeGreaterThan(0));
    expect(seen.hostUpdate.at(-1).hostList.map((/** @type {any} */ h) => h.hostName)).toEqual(['VESPRA']);

    const host = await joinHost(relay.port, 'AEFT-Main');
    await vi.waitFor(() =>
      expect(seen.hostUpdate.at(-1).hostList.map((/** @type {any} */ h) => h.hostName)).toEqual([
        'VESPRA',
        'AEFT-Main',
      ]),
    );
    expect(await host.next((f) => f.type === 'hosts-update' && f.data.hostList.length === 2)).toBeTruthy();

    host.send({ type: 'action', to: 'VESPRA', data: { func: 'OPEN_BUTTON_EDITOR', fromApp: 'AEFT' } });
    await vi.waitFor(() => expect(seen.action).toHaveLength(1));
    expect(seen.action[0]).toMatchObject({ func: 'OPEN_BUTTON_EDITOR', fromApp: 'AEFT', version: '1.0.0' });
    expect(seen.action[0].prefs).toMatchObject({ hyperButton: 'MERGE' });
    expect(seen.action[0].from).toBeUndefined();

    const after = host.frames.length;
    client.msg({ to: 'ALL', data: { func: 'BUTTON_HIDE', buttonHide: ['AEFT-ILST-swatches'] }, type: 'save-prefs' });
    const routed = await host.next((f) => f.type === 'action', after);
    expect(routed.from).toBe('VESPRA');
    expect(routed.data).toMatchObject({ func: 'BUTTON_HIDE', buttonHide: ['AEFT-ILST-swatches'], version: '1.0.0' });
    // "ALL" includes the sender.
    await vi.waitFor(() => expect(seen.action.map((a) => a.func)).toEqual(['OPEN_BUTTON_EDITOR', 'BUTTON_HIDE']));
    host.close();
  });

  it('keeps trying while the relay is not there yet and joins once it listens', async () => {
    const port = await freePort();
    client = new RelayClient({ port, WebSocket: /** @type {any} */ (WebSocket) });
    const seen = watch(client);
    client.connect('VESPRA');
    await vi.waitFor(() => expect(seen.disconnect).toHaveLength(1));
    const late = await startRelay(port);
    try {
      await vi.waitFor(() => expect(seen.connect).toHaveLength(1), { timeout: 8000 });
      expect(console.log).toHaveBeenCalledWith('Connecting to WebSocket server...');
      await vi.waitFor(() =>
        expect(seen.hostUpdate.at(-1)?.hostList).toEqual([expect.objectContaining({ hostName: 'VESPRA' })]),
      );
    } finally {
      await late.stop();
    }
    // The relay went away: the client is told and tries again.
    await vi.waitFor(() => expect(seen.disconnect.length).toBeGreaterThan(1));
  }, 15000);
});
