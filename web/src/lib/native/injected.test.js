// The scripts the program injects into the page (src/framework/bridge/page), run in jsdom with a
// stand-in for the web view's message handler: the carrier, then the bridge that calls through it.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// Vitest runs from web/.
const pageDir = resolve(process.cwd(), '../src/framework/bridge/page') + '/';
const carrierSource = readFileSync(pageDir + 'carrier.js', 'utf8');
const bridgeSource = readFileSync(pageDir + 'bridge.js', 'utf8');
const linksSource = readFileSync(pageDir + 'links.js', 'utf8');

const OS = { platform: 'linux', type: 'linux', version: '6.1.0' };
const KEY = 'k'.repeat(64);

// The texts the carrier posts; one injection serves the whole file (it cannot be undone).
const posted = [];

// What jsdom lacks: a window's message to itself with its source, origin and ports, and message
// channels.
// Both deliver in a microtask, so that one turn of the event loop settles every call.
class FakePort {
  postMessage(data) {
    queueMicrotask(() => this.other.onmessage?.({ data }));
  }
}
class FakeChannel {
  constructor() {
    [this.port1, this.port2] = [new FakePort(), new FakePort()];
    [this.port1.other, this.port2.other] = [this.port2, this.port1];
  }
}
function deliver(data, source, ports = [], origin = 'app://localhost') {
  const event = new Event('message');
  Object.defineProperties(event, {
    data: { value: data },
    source: { value: source },
    ports: { value: ports },
    origin: { value: origin },
  });
  window.dispatchEvent(event);
}

// A channel that a frame offers the page as if it were the carrier's, and what reaches it.
const foreign = new FakeChannel();
const foreignTaken = [];
foreign.port1.onmessage = ({ data }) => foreignTaken.push(data);

/** Injects the carrier and the bridge as the program does; a frame offers its channel first. */
function inject() {
  window.webkit = { messageHandlers: { __trelmora_ipc: { postMessage: (text) => posted.push(text) } } };
  window.MessageChannel = FakeChannel;
  window.postMessage = (data, origin, ports) => queueMicrotask(() => deliver(data, window, ports));
  window.eval(`${carrierSource}(${JSON.stringify(KEY)});\n`);
  window.eval(`${bridgeSource}(${JSON.stringify(OS)});\n`);
  deliver('trelmora-carrier', { frame: true }, [foreign.port2]);
}

const settle = () => new Promise((done) => setTimeout(done, 0));

/** The calls the carrier has posted, each checked for the key before it. */
async function messages() {
  await settle();
  return posted.map((text) => {
    expect(text.slice(0, KEY.length)).toBe(KEY);
    return JSON.parse(text.slice(KEY.length));
  });
}

describe('the injected bridge', () => {
  beforeEach(() => {
    if (!window.__TRELMORA__) inject();
    posted.length = 0;
  });

  it('posts each call as one JSON message after the key and settles it by its id', async () => {
    const version = window.__TRELMORA__.invoke('plugin:app|version');
    const greeting = window.__TRELMORA__.invoke('greet', { name: 'Ada' });
    expect(await messages()).toEqual([
      { id: expect.any(Number), cmd: 'plugin:app|version', args: {} },
      { id: expect.any(Number), cmd: 'greet', args: { name: 'Ada' } },
    ]);
    const [first, second] = (await messages()).map((m) => m.id);
    expect(second).toBe(first + 1);
    window.__TRELMORA__.__answer(second, 0, 'invalid args');
    window.__TRELMORA__.__answer(first, 1, '2.7.3');
    await expect(version).resolves.toBe('2.7.3');
    await expect(greeting).rejects.toBe('invalid args');
  });

  it('decodes byte answers and ignores answers nobody waits for', async () => {
    const bytes = window.__TRELMORA__.invoke('plugin:fs|read_file', { path: '/x' });
    const [{ id }] = await messages();
    window.__TRELMORA__.__answer(id, 2, 'AP9oaQ==');
    window.__TRELMORA__.__answer(id, 1, 'late');
    window.__TRELMORA__.__answer(12345, 1, 'unknown');
    expect(Array.from(await bytes)).toEqual([0, 255, 104, 105]);
  });

  it('rejects a call whose name is not text without posting it', async () => {
    await expect(window.__TRELMORA__.invoke(5)).rejects.toBe('command name must be a string');
    expect(await messages()).toEqual([]);
  });

  it('sends calls with raw bytes, or answering them, as a request on the program scheme', async () => {
    const fetch = vi.fn(
      async () =>
        new Response(new Uint8Array([7, 8]), {
          headers: { 'Content-Type': 'application/octet-stream' },
        }),
    );
    vi.stubGlobal('fetch', fetch);
    const large = new Uint8Array(256 * 1024 + 1);
    const answer = await window.__TRELMORA__.invoke('plugin:fs|write_file', { path: '/a b' }, { body: large });
    expect(Array.from(answer)).toEqual([7, 8]);
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe('/__trelmora_ipc__');
    expect(init.method).toBe('POST');
    expect(init.headers['Trelmora-Key']).toBe(KEY);
    expect(init.body.byteLength).toBe(large.length);
    expect(init.headers['Trelmora-Invoke']).toBe('plugin%3Afs%7Cwrite_file');
    expect(decodeURIComponent(init.headers['Trelmora-Args'])).toBe('{"path":"/a b"}');

    const read = await window.__TRELMORA__.invoke('plugin:fs|read_file', { path: '/x' }, { binary: true });
    expect(Array.from(read)).toEqual([7, 8]);
    expect(fetch.mock.calls[1][1].body.byteLength).toBe(0);
    expect(await messages()).toEqual([]);

    fetch.mockImplementation(
      async () =>
        new Response('"forbidden path: /a b"', {
          status: 400,
          headers: { 'Content-Type': 'application/json' },
        }),
    );
    await expect(window.__TRELMORA__.invoke('plugin:fs|write_file', { path: '/a b' }, { body: large })).rejects.toBe(
      'forbidden path: /a b',
    );
    vi.unstubAllGlobals();
  });

  it('sends a large body and fetches a large answer in parts, all at once', async () => {
    const MiB = 1024 * 1024;
    const body = new Uint8Array(2.5 * MiB + 1).map((_, i) => i % 251);
    const answer = new Uint8Array(3 * MiB + 2).map((_, i) => (i * 7) % 253);
    const size = Math.ceil(answer.length / 4);
    const octets = (bytes, headers = {}) =>
      new Response(bytes, {
        headers: { 'Content-Type': 'application/octet-stream', ...headers },
      });
    const delay = (ms) => new Promise((done) => setTimeout(done, ms));
    const fetch = vi.fn(async (url, init) => {
      if (init?.method !== 'POST') {
        // Later parts come back first.
        const index = Number(new URL(url, 'app://localhost').searchParams.get('part'));
        await delay(30 - index * 10);
        return octets(answer.subarray(index * size, (index + 1) * size));
      }
      if (init.headers['Trelmora-Part'] !== '0/3') return new Response(null, { status: 204 });
      return octets(answer.subarray(0, size), {
        'Trelmora-Download': 'd1',
        'Trelmora-Part': '0/4',
        'Trelmora-Length': String(answer.length),
      });
    });
    vi.stubGlobal('fetch', fetch);
    const read = await window.__TRELMORA__.invoke('plugin:fs|read_file', { path: '/p' }, { body });
    expect(read.length).toBe(answer.length);
    expect(read.every((value, i) => value === answer[i])).toBe(true);

    const posts = fetch.mock.calls.filter(([, init]) => init?.method === 'POST').map(([, init]) => init);
    expect(posts.map((init) => init.headers['Trelmora-Part'])).toEqual(['0/3', '1/3', '2/3']);
    expect(posts.map((init) => init.body.byteLength)).toEqual([873814, 873814, 873813]);
    expect(new Uint8Array(posts[1].body)[0]).toBe(body[873814]);
    expect(fetch.mock.calls.every(([, init]) => init.headers['Trelmora-Key'] === KEY)).toBe(true);
    expect(new Set(posts.map((init) => init.headers['Trelmora-Upload'])).size).toBe(1);
    expect(posts.every((init) => init.headers['Trelmora-Length'] === String(body.length))).toBe(true);
    expect(posts[0].headers['Trelmora-Invoke']).toBe('plugin%3Afs%7Cread_file');
    expect(posts.slice(1).some((init) => 'Trelmora-Invoke' in init.headers)).toBe(false);
    expect(fetch.mock.calls.filter(([, init]) => init?.method !== 'POST').map(([url]) => url)).toEqual([
      '/__trelmora_ipc__?download=d1&part=1',
      '/__trelmora_ipc__?download=d1&part=2',
      '/__trelmora_ipc__?download=d1&part=3',
    ]);

    // A part the program refuses fails the call with its error.
    fetch.mockImplementation(async (url, init) =>
      init.headers['Trelmora-Part'] === '2/3'
        ? new Response('"invalid call: part 2 of upload u came twice"', {
            status: 400,
            headers: { 'Content-Type': 'application/json' },
          })
        : new Response(null, { status: 204 }),
    );
    await expect(window.__TRELMORA__.invoke('plugin:fs|write_file', { path: '/p' }, { body })).rejects.toBe(
      'invalid call: part 2 of upload u came twice',
    );
    vi.unstubAllGlobals();
  });

  it('carries a small body in the message as base64', async () => {
    const written = window.__TRELMORA__.invoke(
      'plugin:fs|write_file',
      { path: '/x' },
      { body: new Uint8Array([1, 2, 0, 255]) },
    );
    const [message] = await messages();
    expect(message).toEqual({
      id: expect.any(Number),
      cmd: 'plugin:fs|write_file',
      args: { path: '/x' },
      body: 'AQIA/w==',
    });
    window.__TRELMORA__.__answer(message.id, 1, null);
    await expect(written).resolves.toBe(null);
  });

  it('delivers events to listeners until they stop listening', async () => {
    const seen = [];
    const stopping = window.__TRELMORA__.listen('trelmora://theme-changed', (p) => seen.push(p));
    const [listen] = await messages();
    expect(listen).toMatchObject({ cmd: 'plugin:event|listen', args: { event: 'trelmora://theme-changed' } });
    window.__TRELMORA__.__answer(listen.id, 1, null);
    const stop = await stopping;
    window.__TRELMORA__.__emit('trelmora://theme-changed', 'dark');
    window.__TRELMORA__.__emit('other', 'x');
    stop();
    window.__TRELMORA__.__emit('trelmora://theme-changed', 'light');
    expect(seen).toEqual(['dark']);
    expect((await messages())[1]).toMatchObject({
      cmd: 'plugin:event|unlisten',
      args: { event: 'trelmora://theme-changed' },
    });
  });

  it('takes its channel only from the carrier of this window', async () => {
    // The frame's offer came first, from another source; a second offer of the window, later.
    deliver('trelmora-carrier', window, [foreign.port2]);
    window.__TRELMORA__.invoke('plugin:app|version');
    expect(await messages()).toMatchObject([{ cmd: 'plugin:app|version' }]);
    expect(foreignTaken).toEqual([]);
  });

  it('has the carrier take calls only from this window and the program origin', async () => {
    const call = (cmd) => ({ trelmora: 'call', message: JSON.stringify({ id: 1, cmd, args: {} }) });
    deliver(call('from a frame'), { frame: true });
    deliver(call('from another origin'), window, [], 'null');
    deliver(call('from http'), window, [], 'http://127.0.0.1:8000');
    deliver({ message: JSON.stringify({ id: 1, cmd: 'unmarked', args: {} }) }, window);
    deliver(call('from the page'), window);
    expect(await messages()).toEqual([{ id: 1, cmd: 'from the page', args: {} }]);
  });

  it('has the carrier request the bridge path only, so the key goes nowhere else', async () => {
    const fetch = vi.fn(async () => new Response('null', { headers: { 'Content-Type': 'application/json' } }));
    vi.stubGlobal('fetch', fetch);
    const answers = [];
    // A second carrier, with a handler of its own so that the file's calls reach one carrier only.
    const webkit = window.webkit;
    window.webkit = { messageHandlers: { __trelmora_ipc: { postMessage: () => {} } } };
    // The carrier's channel, as the page's world holds it after the hand-over.
    const carrierPort = await new Promise((found) => {
      const listener = (event) => {
        if (event.data === 'trelmora-carrier') found(event.ports[0]);
      };
      window.addEventListener('message', listener, { once: true });
      window.eval(`${carrierSource}(${JSON.stringify(KEY)});\n`);
    });
    carrierPort.onmessage = ({ data }) => answers.push(data);
    for (const path of ['https://elsewhere.example/x', '//elsewhere.example/x', '/other']) {
      carrierPort.postMessage({ fetch: path, path, method: 'GET', headers: {} });
    }
    await vi.waitFor(() => expect(answers).toHaveLength(3));
    expect(fetch).not.toHaveBeenCalled();
    expect(answers.map((a) => a.error)).toEqual(Array(3).fill('the carrier requests the bridge path only'));
    window.webkit = webkit;
    vi.unstubAllGlobals();
  });

  it('gives the system values without a call and cannot be replaced by the page', () => {
    expect(window.__TRELMORA__.os).toEqual(OS);
    const before = window.__TRELMORA__;
    expect(() => {
      'use strict';
      window.__TRELMORA__ = {};
    }).toThrow();
    window.eval(`${bridgeSource}({"platform":"evil"});`);
    expect(window.__TRELMORA__).toBe(before);
    expect(window.__TRELMORA__.os.platform).toBe('linux');
  });
});

describe('the link interception', () => {
  beforeEach(() => {
    if (!window.__TRELMORA__) inject();
    if (!window.__linksInstalled) {
      window.eval(linksSource);
      window.__linksInstalled = true;
    }
    posted.length = 0;
  });
  afterEach(() => {
    document.body.innerHTML = '';
  });

  const opened = async () => (await messages()).filter((m) => m.cmd === 'plugin:opener|open_url');

  function click(html, options = {}) {
    document.body.innerHTML = html;
    const target = document.querySelector('[data-click]') ?? document.querySelector('a');
    const event = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...options });
    target.dispatchEvent(event);
    return event.defaultPrevented;
  }

  it.each([
    ['a new-tab web link', '<a href="https://example.com/x" target="_blank">x</a>', {}, 'https://example.com/x'],
    ['a mail link', '<a href="mailto:a@example.com" target="_blank">x</a>', {}, 'mailto:a@example.com'],
    [
      'a click inside the link',
      '<a href="http://example.com" target="_blank"><span data-click>x</span></a>',
      {},
      'http://example.com/',
    ],
    ['any link with Ctrl', '<a href="https://example.com/">x</a>', { ctrlKey: true }, 'https://example.com/'],
    ['any link with Shift', '<a href="tel:123">x</a>', { shiftKey: true }, 'tel:123'],
  ])('hands %s to the opener', async (_, html, options, url) => {
    expect(click(html, options)).toBe(true);
    expect((await opened()).map((m) => m.args)).toEqual([{ url }]);
  });

  it.each([
    ['a link in the same page', '<a href="https://example.com/">x</a>', {}],
    ['a click with Alt', '<a href="https://example.com/" target="_blank">x</a>', { altKey: true }],
    ['a click with Meta', '<a href="https://example.com/" target="_blank">x</a>', { metaKey: true }],
    ['another button', '<a href="https://example.com/" target="_blank">x</a>', { button: 1 }],
    ['a script address', '<a href="javascript:alert(1)" target="_blank">x</a>', {}],
    ['a file address', '<a href="file:///etc/passwd" target="_blank">x</a>', {}],
    ['a page address', '<a href="app://localhost/hosts" target="_blank">x</a>', {}],
  ])('leaves %s to the page', async (_, html, options) => {
    expect(click(html, options)).toBe(false);
    expect(await opened()).toEqual([]);
  });
});
