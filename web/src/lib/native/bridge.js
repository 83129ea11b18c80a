// The page's one road to the program: the bridge object that the program injects before the
// page's own scripts run (window.__TRELMORA__). Every service module of this folder calls it; no
// other module of the page names a command key.

function bridge() {
  const b = globalThis.window?.__TRELMORA__;
  if (!b) throw new Error('the program bridge is not available');
  return b;
}

/**
 * Invokes a program command or a service operation ("plugin:<service>|<operation>").
 * Resolves with the answer (a Uint8Array for byte answers) or rejects with the error value.
 * @param {string} cmd
 * @param {Record<string, unknown>} [args]
 * @param {{ body?: Uint8Array, binary?: boolean }} [options] raw bytes sent beside the arguments;
 *   `binary` for a call that answers many bytes (both travel without being turned into text)
 * @returns {Promise<any>}
 */
export function invoke(cmd, args = {}, options = {}) {
  try {
    return bridge().invoke(cmd, args, options);
  } catch (error) {
    return Promise.reject(error);
  }
}

/**
 * Listens to an event that the program sends; resolves with the function that stops listening.
 * @param {string} event
 * @param {(payload: any) => void} handler
 * @returns {Promise<() => void>}
 */
export function listen(event, handler) {
  try {
    return bridge().listen(event, handler);
  } catch (error) {
    return Promise.reject(error);
  }
}

/** The operating-system values the program provides without a call: platform, type, version. */
export function osInfo() {
  return globalThis.window?.__TRELMORA__?.os ?? { platform: 'unknown', type: 'unknown', version: '' };
}
