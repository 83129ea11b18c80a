// Test support: a WebSocket stand-in whose events the test drives; every socket made is kept.

export class FakeSocket {
  static instances = /** @type {FakeSocket[]} */ ([]);
  readyState = 0;
  sent = /** @type {string[]} */ ([]);
  /** @type {any} */ onopen = null;
  /** @type {any} */ onmessage = null;
  /** @type {any} */ onclose = null;
  /** @type {any} */ onerror = null;
  constructor(/** @type {string} */ url) {
    this.url = url;
    FakeSocket.instances.push(this);
  }
  send(/** @type {string} */ text) {
    this.sent.push(text);
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  receive(/** @type {string} */ text) {
    this.onmessage?.({ data: text });
  }
  drop() {
    this.readyState = 3;
    this.onerror?.({ type: 'error' });
    this.onclose?.({ code: 1006 });
  }
}
