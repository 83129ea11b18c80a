// The updater service: checks the update server and installs a signed update.
import { invoke, listen } from './bridge.js';

/** The event that carries download progress: {event: "Started"|"Progress"|"Finished", data}. */
export const UPDATER_PROGRESS = 'trelmora://updater-progress';

/** @returns {Promise<null | { version: string, body: string, date?: string }>} */
export const check = () => invoke('plugin:updater|check');

/**
 * Downloads, verifies and installs the update that `check` found, reporting progress to
 * `onEvent` with {event: "Started", data: {contentLength}}, {event: "Progress", data:
 * {chunkLength}} and {event: "Finished"}.
 */
export async function downloadAndInstall(onEvent = () => {}) {
  const stop = await listen(UPDATER_PROGRESS, onEvent);
  try {
    return await invoke('plugin:updater|download_and_install');
  } finally {
    stop();
  }
}
