// The carrier: the only road from the page to the program. It runs in a script world of its own in
// the top frame of the program's page, so neither the page's scripts nor any frame can read the
// page key it holds or reach the message handler, which exists in this world alone.
//
// Calls come to it in messages the top window posts to itself: only those have this window as
// their source and the program's origin (a frame's postMessage to its parent never does):
//   {trelmora: 'call', message: text} -> posted to the program, after the key.
// Requests on the program's scheme, whose bodies move between the worlds without a copy, go on a
// message channel instead: the carrier hands the page's side of the bridge one end of it, once,
// posted to the top window itself. On the channel:
//   {fetch: id, path, method, headers, body (an ArrayBuffer or none)}
//                                    -> a request on the program's scheme that carries the key,
//                                       answered {fetch: id, status, headers: [[name, value]],
//                                       body: ArrayBuffer} or {fetch: id, error: text}.
(function (key) {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__trelmora_ipc;
  if (!handler) return;
  const ORIGIN = 'app://localhost';
  const channel = new MessageChannel();
  const port = channel.port1;

  // Requests go to the bridge's path alone: the key never leaves for another address.
  async function request(call) {
    try {
      if (typeof call.path !== 'string' || !call.path.startsWith('/__trelmora_ipc__')) {
        throw new Error('the carrier requests the bridge path only');
      }
      const response = await fetch(call.path, {
        method: call.method,
        headers: { ...call.headers, 'Trelmora-Key': key },
        body: call.body,
      });
      const body = await response.arrayBuffer();
      port.postMessage({ fetch: call.fetch, status: response.status, headers: [...response.headers], body }, [body]);
    } catch (error) {
      port.postMessage({ fetch: call.fetch, error: String(error && error.message ? error.message : error) });
    }
  }

  window.addEventListener('message', (event) => {
    const call = event.data;
    if (event.source !== window || event.origin !== ORIGIN || !call || call.trelmora !== 'call') return;
    if (typeof call.message === 'string') handler.postMessage(key + call.message);
  });
  port.onmessage = (event) => {
    const call = event.data;
    if (call && call.fetch !== undefined) request(call);
  };
  window.postMessage('trelmora-carrier', ORIGIN, [channel.port2]);
})
