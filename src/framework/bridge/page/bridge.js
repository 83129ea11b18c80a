// The page's side of the program bridge, injected before the page's own scripts run.
//
// window.__TRELMORA__ gives the page:
//   invoke(cmd, args, {body, binary}) -> Promise: resolves with the answer (a Uint8Array for byte
//                                answers) or rejects with the error value; a call with raw bytes
//                                (`body`) or one that answers many bytes (`binary`) goes on the
//                                program's scheme instead of as a message;
//   listen(event, handler)    -> Promise of the function that stops listening;
//   os                        -> {platform, type, version, ...}, without a call.
// The program answers through __answer and delivers events through __emit. Calls leave through
// the carrier (carrier.js): a call as a message this window posts to itself, a request on the
// program's scheme on the channel the carrier hands over once, posted to this window. Calls made
// before the channel arrives wait for it.
(function (os) {
  'use strict';
  if (window.__TRELMORA__) return;

  const IPC_PATH = '/__trelmora_ipc__';
  const SMALL_BODY = 256 * 1024;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  const ORIGIN = 'app://localhost';
  let carrier = null;
  const waiting = [];
  const fetches = new Map();
  let nextFetch = 1;

  // A call goes to the carrier as a message of this window to itself (a hop through the channel
  // costs more than the call); a request goes on the channel, which moves its body without a copy.
  function send(message, transfer) {
    if (message.fetch !== undefined) carrier.postMessage(message, transfer);
    else window.postMessage({ trelmora: 'call', ...message }, ORIGIN);
  }

  function toCarrier(message, transfer = []) {
    if (carrier) send(message, transfer);
    else waiting.push([message, transfer]);
  }

  window.addEventListener('message', (event) => {
    if (carrier || event.source !== window || event.data !== 'trelmora-carrier' || event.ports.length !== 1) return;
    event.stopImmediatePropagation();
    carrier = event.ports[0];
    carrier.onmessage = ({ data }) => {
      const call = fetches.get(data.fetch);
      if (!call) return;
      fetches.delete(data.fetch);
      if (data.error !== undefined) call.reject(new TypeError(data.error));
      else call.resolve(answerFrom(data));
    };
    for (const [message, transfer] of waiting.splice(0)) send(message, transfer);
  });

  function post(text) {
    toCarrier({ message: text });
  }

  // What the code below reads of a fetch answer.
  function answerFrom({ status, headers, body }) {
    return {
      status,
      ok: status >= 200 && status < 300,
      headers: new Headers(headers),
      arrayBuffer: async () => body,
      json: async () => JSON.parse(new TextDecoder().decode(body)),
    };
  }

  // A request on the program's scheme, made by the carrier. The body's bytes are copied once into
  // a buffer of their own, which moves to the carrier without another copy.
  function schemeFetch(path, { method = 'GET', headers = {}, body } = {}) {
    return new Promise((resolve, reject) => {
      const id = nextFetch++;
      fetches.set(id, { resolve, reject });
      const bytes = body === undefined ? undefined : new Uint8Array(body).buffer;
      toCarrier({ fetch: id, path, method, headers, body: bytes }, bytes ? [bytes] : []);
    });
  }

  function decodeBase64(text) {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  // Calls that carry or answer raw bytes go as requests on the program's own scheme: the bytes
  // cross as they are, where a message would carry them as text. A large body or answer crosses in
  // parts, one request each, all at once: WebKitGTK moves one request's bytes in small pieces, so
  // several requests together go several times faster than one.
  const PART_BYTES = 1024 * 1024;
  const MAX_PARTS = 4;

  function partCount(total) {
    return total <= PART_BYTES ? 1 : Math.min(MAX_PARTS, Math.ceil(total / PART_BYTES));
  }

  async function valueOf(response) {
    const type = response.headers.get('Content-Type') || '';
    const value = type.startsWith('application/octet-stream')
      ? new Uint8Array(await response.arrayBuffer())
      : await response.json();
    if (!response.ok) throw value;
    return value;
  }

  function postOnScheme(body, headers) {
    return schemeFetch(IPC_PATH, {
      method: 'POST',
      headers: { 'Content-Type': 'application/octet-stream', ...headers },
      body,
    });
  }

  async function answerOf(response) {
    const download = response.headers.get('Trelmora-Download');
    if (!download || !response.ok) return valueOf(response);
    const total = Number(response.headers.get('Trelmora-Length'));
    const count = Number((response.headers.get('Trelmora-Part') || '').split('/')[1]);
    const size = Math.ceil(total / count);
    const whole = new Uint8Array(total);
    const parts = [valueOf(response)];
    for (let index = 1; index < count; index++) {
      parts.push(schemeFetch(`${IPC_PATH}?download=${encodeURIComponent(download)}&part=${index}`).then(valueOf));
    }
    (await Promise.all(parts)).forEach((part, index) => whole.set(part, index * size));
    return whole;
  }

  async function invokeOnScheme(cmd, args, body) {
    const call = {
      'Trelmora-Invoke': encodeURIComponent(cmd),
      'Trelmora-Args': encodeURIComponent(JSON.stringify(args)),
    };
    const count = partCount(body.length);
    if (count === 1) return answerOf(await postOnScheme(body, call));
    const upload = crypto.randomUUID();
    const size = Math.ceil(body.length / count);
    const requests = [];
    for (let index = 0; index < count; index++) {
      const headers = {
        'Trelmora-Upload': upload,
        'Trelmora-Part': `${index}/${count}`,
        'Trelmora-Length': String(body.length),
      };
      requests.push(postOnScheme(body.subarray(index * size, (index + 1) * size),
        index === 0 ? { ...call, ...headers } : headers));
    }
    // The other parts are only acknowledged; a part refused fails the call.
    const [first, ...others] = await Promise.all(requests);
    for (const response of others) if (!response.ok) throw await response.json();
    return answerOf(first);
  }

  function encodeBase64(bytes) {
    if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(binary);
  }

  function invoke(cmd, args = {}, options = {}) {
    if (typeof cmd !== 'string') return Promise.reject('command name must be a string');
    const body = options ? options.body : undefined;
    // Large bodies and byte answers cross on the scheme; a small body rides in the message as
    // base64, which costs less than a request.
    if ((body !== undefined && body.length > SMALL_BODY) || (options && options.binary)) {
      return invokeOnScheme(cmd, args, body ?? new Uint8Array(0));
    }
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      try {
        const message = { id, cmd, args };
        if (body !== undefined) message.body = encodeBase64(body);
        post(JSON.stringify(message));
      } catch (error) {
        pending.delete(id);
        reject(String(error && error.message ? error.message : error));
      }
    });
  }

  // kind: 0 error value, 1 JSON value, 2 bytes in base64.
  function answer(id, kind, value) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (kind === 0) call.reject(value);
    else if (kind === 2) call.resolve(decodeBase64(value));
    else call.resolve(value);
  }

  async function listen(event, handler) {
    if (typeof handler !== 'function') throw new Error('listen needs a handler function');
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    set.add(handler);
    try {
      await invoke('plugin:event|listen', { event });
    } catch (error) {
      // The events still reach the page; only the program's bookkeeping is missing.
    }
    return () => {
      set.delete(handler);
      if (set.size === 0) {
        listeners.delete(event);
        invoke('plugin:event|unlisten', { event }).catch(() => {});
      }
    };
  }

  function emit(event, payload) {
    for (const handler of [...(listeners.get(event) || [])]) {
      try {
        handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  }

  Object.defineProperty(window, '__TRELMORA__', {
    value: Object.freeze({ invoke, listen, os: Object.freeze(os), __answer: answer, __emit: emit }),
    writable: false,
    configurable: false,
  });
})
