// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RelayClient } from './relay-client.js';
import { FakeSocket } from '../../test-support/fake-socket.js';
import { watch } from '../../test-support/relay-harness.js';

describe('RelayClient with a stand-in socket', () => {
  beforeEach(() => {
    FakeSocket.instances = [];
    vi.useFakeTimers();
    for (const level of /** @type {const} */ (['log', 'info', 'error']))
      vi.spyOn(console, level).mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const connected = () => {
    const client = new RelayClient({ WebSocket: /** @type {any} */ (FakeSocket) });
    const seen = watch(client);
    client.connect('VESPRA');
    const socket = FakeSocket.instances[0];
    socket.open();
    return { client, seen, socket };
  };

  it('opens ws://localhost:61803 and sends the join at once', () => {
    const { socket } = connected();
    expect(socket.url).toBe('ws://localhost:61803');
    expect(socket.sent).toEqual(['{"type":"join-trelmora","data":{"hostName":"VESPRA"}}']);
  });

  it.each([
    ['connected', '{"type":"connected","data":{"hostId":"VESPRA"}}', 'connect', { hostId: 'VESPRA' }],
    ['connected without data', '{"type":"connected"}', 'connect', undefined],
    ['hosts-update', '{"type":"hosts-update","data":{"hostList":[]}}', 'hostUpdate', { hostList: [] }],
    ['action', '{"type":"action","from":"AEFT-x","data":{"func":"OPEN_LINK"}}', 'action', { func: 'OPEN_LINK' }],
  ])('hands %s to its callback', (_, text, slot, data) => {
    const { socket, seen } = connected();
    socket.receive(text);
    expect(seen).toEqual({ connect: [], disconnect: [], hostUpdate: [], action: [], [slot]: [data] });
  });

  it.each([
    ['not JSON', 'hello'],
    ['an error frame', '{"type":"error","message":"must register first"}'],
    ['prefs-saved', '{"type":"prefs-saved"}'],
    ['a prototype name as type', '{"type":"toString"}'],
    ['null', 'null'],
    ['a list', '[1,2]'],
  ])('ignores %s and stays open', (_, text) => {
    const { socket, seen, client } = connected();
    socket.receive(text);
    expect(seen).toEqual({ connect: [], disconnect: [], hostUpdate: [], action: [] });
    expect(client.socket).toBe(socket);
    socket.receive('{"type":"connected"}');
    expect(seen.connect).toHaveLength(1);
  });

  it('a failing callback ends only the handling of its frame', () => {
    const { socket, client } = connected();
    const got = /** @type {any[]} */ ([]);
    client.onAction((d) => {
      got.push(d);
      throw new Error('boom');
    });
    socket.receive('{"type":"action","data":1}');
    socket.receive('{"type":"action","data":2}');
    expect(got).toEqual([1, 2]);
  });

  it('sends actions with type "action" while open and drops them otherwise', () => {
    const { client, socket } = connected();
    client.msg({ to: 'ALL', data: { func: 'CEP_REFRESH' }, type: 'join-trelmora' });
    expect(socket.sent[1]).toBe('{"to":"ALL","data":{"func":"CEP_REFRESH"},"type":"action"}');
    socket.drop();
    const message = { to: 'ALL', data: { func: 'BUTTON_HIDE', buttonHide: [] } };
    client.msg(message);
    expect(console.error).toHaveBeenCalledWith('WebSocket is not open. Unable to send message:', message);
    vi.advanceTimersByTime(3000);
    FakeSocket.instances[1].open();
    // Nothing was queued: the new socket carries only its join.
    expect(FakeSocket.instances[1].sent).toHaveLength(1);
  });

  it('reconnects 3,000 ms after every close, without limit or growing delay', () => {
    const { seen } = connected();
    for (let i = 0; i < 5; i++) {
      FakeSocket.instances[i].drop();
      expect(seen.disconnect).toHaveLength(i + 1);
      vi.advanceTimersByTime(2999);
      expect(FakeSocket.instances).toHaveLength(i + 1);
      vi.advanceTimersByTime(1);
      expect(FakeSocket.instances).toHaveLength(i + 2);
    }
  });

  it('a callback registered later replaces the earlier one', () => {
    const { client, socket, seen } = connected();
    const later = vi.fn();
    client.onConnect(later);
    socket.receive('{"type":"connected","data":{}}');
    expect(later).toHaveBeenCalledWith({});
    expect(seen.connect).toEqual([]);
  });
});
