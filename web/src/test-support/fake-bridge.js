// A stand-in for the program's bridge object, for tests of the page without the program.
//
//   const fake = installFakeBridge({ get_prefs: () => ({ ...prefs }), 'plugin:app|version': () => '2.7.3' });
//   ... fake.calls -> [{ cmd, args, body }], fake.emit('event', payload)
//
// A handler returns the answer (or a promise of it) or throws the error value. A command without a
// handler rejects with "Command {} not found", as the program answers.

export function installFakeBridge(handlers = {}, os = { platform: 'linux', type: 'linux', version: '6.1.0' }) {
  const listeners = new Map();
  const fake = {
    calls: [],
    handlers,
    os,
    async invoke(cmd, args = {}, options = {}) {
      fake.calls.push({ cmd, args, ...(options.body ? { body: options.body } : {}) });
      const handler = fake.handlers[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      return handler(args, options);
    },
    async listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event)?.delete(handler);
    },
    emit(event, payload) {
      for (const handler of listeners.get(event) ?? []) handler(payload);
    },
    /** The calls of one command, in order. */
    callsOf(cmd) {
      return fake.calls.filter((c) => c.cmd === cmd);
    },
    uninstall() {
      delete globalThis.window.__TRELMORA__;
    },
  };
  globalThis.window.__TRELMORA__ = fake;
  return fake;
}
