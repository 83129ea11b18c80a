// The page's one connection to the local relay: joins under a host name, reconnects 3,000 ms after
// every close for as long as the page lives, hands "connected", "hosts-update" and "action" frames
// to their callbacks and sends the page's actions. Runs on the page's single event loop.

export const RELAY_PORT = 61803;
export const RECONNECT_MS = 3000;

/**
 * @typedef {(data: any) => void} FrameCallback
 * @typedef {{ to: string, data: Record<string, unknown>, type?: string }} ActionEnvelope
 */

/** @type {Map<unknown, 'connect' | 'hostUpdate' | 'action'>} */
const SLOTS = new Map([
  ['connected', 'connect'],
  ['hosts-update', 'hostUpdate'],
  ['action', 'action'],
]);

export class RelayClient {
  /** @type {WebSocket | null} */
  socket = null;

  /** @type {{ connect?: FrameCallback, disconnect?: (event: CloseEvent) => void, hostUpdate?: FrameCallback, action?: FrameCallback }} */
  #callbacks = {};

  #url;
  #WebSocket;

  /**
   * @param {{ port?: number, WebSocket?: typeof WebSocket }} [options] the port (61803) and the
   *   WebSocket class (the web view's) for tests
   */
  constructor({ port = RELAY_PORT, WebSocket = globalThis.WebSocket } = {}) {
    this.#url = `ws://localhost:${port}`;
    this.#WebSocket = WebSocket;
  }

  /**
   * Opens a connection and joins as `hostName`; reconnects by itself after every close.
   * @param {string} hostName
   */
  connect(hostName) {
    const socket = new this.#WebSocket(this.#url);
    this.socket = socket;
    socket.onopen = () => {
      console.info(`Relay connection open: ${this.#url}`);
      socket.send(JSON.stringify({ type: 'join-trelmora', data: { hostName } }));
    };
    socket.onmessage = (event) => this.#receive(event.data);
    socket.onerror = (event) => console.error(event);
    socket.onclose = (event) => {
      this.#call('disconnect', event);
      setTimeout(() => {
        console.log('Connecting to WebSocket server...');
        this.connect(hostName);
      }, RECONNECT_MS);
    };
  }

  /**
   * Sends an action envelope with `type` "action" while the socket is open; otherwise drops it
   * with a console error. Nothing is queued.
   * @param {ActionEnvelope} message
   */
  msg(message) {
    console.log(message);
    if (this.socket?.readyState !== 1) {
      console.error('WebSocket is not open. Unable to send message:', message);
      return;
    }
    this.socket.send(JSON.stringify({ ...message, type: 'action' }));
  }

  /** @param {FrameCallback} callback */
  onConnect(callback) {
    this.#callbacks.connect = callback;
  }

  /** @param {(event: CloseEvent) => void} callback */
  onDisconnect(callback) {
    this.#callbacks.disconnect = callback;
  }

  /** @param {FrameCallback} callback */
  onHostUpdate(callback) {
    this.#callbacks.hostUpdate = callback;
  }

  /** @param {FrameCallback} callback */
  onAction(callback) {
    this.#callbacks.action = callback;
  }

  /** @param {unknown} text */
  #receive(text) {
    let frame;
    try {
      frame = JSON.parse(String(text));
    } catch (error) {
      console.error(error);
      return;
    }
    const slot = SLOTS.get(frame?.type);
    if (slot) this.#call(slot, frame.data);
  }

  /**
   * A callback that fails ends the handling of that one frame only.
   * @param {'connect' | 'disconnect' | 'hostUpdate' | 'action'} slot
   * @param {any} value
   */
  #call(slot, value) {
    const callback = this.#callbacks[slot];
    if (!callback) return;
    try {
      callback(value);
    } catch (error) {
      console.error(error);
    }
  }
}
