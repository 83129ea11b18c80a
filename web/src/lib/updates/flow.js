// The update flow: checks, the "updates" dot, download and install, the folder shortcuts.
//
// `getUpdates` works on the page shell's state, handed to it as `page`:
//   page.updateStatus  {status, version, body}  replaced by each step
//   page.isOffline     set when a check finds the page offline
//   page.pellicott     the release feed, replaced when each check's feed load finishes
//   page.prefs         the preferences copy; app_latestVersion is changed in place
//   page.updatePrefs(prefs)   saves the whole copy (not awaited; a failure is ignored)
//   page.addNotifyTab(id)     shows a tab's dot
import { compareVersions } from '$lib/plugins/versions.js';
import { osInfo } from '$lib/native/bridge.js';
import { openPath } from '$lib/native/opener.js';
import { appLogDir, homeDir, programConfigDir, resolve } from '$lib/native/path.js';
import { restart } from '$lib/native/process.js';
import * as updater from '$lib/native/updater.js';
import { fetchReleaseFeed } from './feed.js';

export const STATUS = Object.freeze({
  idle: 'idle',
  checking: 'checking',
  available: 'available',
  upToDate: 'upToDate',
  error: 'error',
});

/** The delay of the restart after an install, in ms. */
export const RESTART_DELAY = 400;

const isOnline = () => globalThis.navigator?.onLine !== false;
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

/** Asks the update server: {"available", version, notes} or {"upToDate", "", ""}; rejects on failure. */
export async function checkForUpdate() {
  const update = await updater.check();
  if (!update) return { status: STATUS.upToDate, version: '', body: '' };
  return { status: STATUS.available, version: String(update.version ?? ''), body: update.body ?? '' };
}

/**
 * One update check. The result is shown after `delay` ms; a failure at once.
 * @param {object} page the page shell's state (see above)
 * @param {{ delay?: number, loadFeed?: () => Promise<object> }} [options]
 */
export async function getUpdates(page, { delay = 0, loadFeed = fetchReleaseFeed } = {}) {
  page.updateStatus = { ...page.updateStatus, status: STATUS.checking };
  loadFeed().then((feed) => {
    page.pellicott = feed;
  });
  if (!isOnline()) {
    page.isOffline = true;
    page.updateStatus = { ...page.updateStatus, status: STATUS.idle };
    return;
  }
  let result;
  try {
    result = await checkForUpdate();
  } catch (error) {
    page.updateStatus = { ...page.updateStatus, status: STATUS.error };
    console.log('err', error);
    return;
  }
  if (delay > 0) {
    setTimeout(() => {
      page.updateStatus = result;
    }, delay);
  } else {
    page.updateStatus = result;
  }
  if (compareVersions(result.version, page.prefs.app_latestVersion) === 'newer') {
    page.prefs.app_latestVersion = result.version;
    try {
      Promise.resolve(page.updatePrefs(page.prefs)).catch(() => {});
    } catch {
      // a failed save is ignored: the copy keeps the new version and the dot is set
    }
    page.addNotifyTab('updates');
  }
}

/**
 * Downloads and installs the update that a fresh check offers, then asks for the restart 400 ms
 * later. `onProgress` gets {downloading, total, received, progress} at each event (`total` null
 * when the size is not announced; `progress` null then). Resolves false when no update is offered;
 * rejects with the failure's text when the download, the install or the restart fails.
 */
/**
 * @typedef {{ downloading: boolean, total: number | null, received: number, progress: number | null }} DownloadState
 * @param {(state: DownloadState) => void} [onProgress]
 */
export async function installUpdate(onProgress = () => {}) {
  const update = await updater.check();
  if (!update) return false;
  /** @type {number | null} */
  let total = null;
  let received = 0;
  /** @param {{ event?: string, data?: any }} [message] */
  const onEvent = ({ event, data } = {}) => {
    if (event === 'Started') {
      const length = Number(data?.contentLength);
      total = length > 0 ? length : null;
      console.log('content length', total);
    } else if (event === 'Progress') {
      received += Number(data?.chunkLength) || 0;
      console.log('progress', total ? (received / total) * 100 : null);
    } else if (event === 'Finished') {
      console.log('download finished');
      return;
    } else {
      return;
    }
    onProgress({
      downloading: true,
      total,
      received,
      progress: total ? Math.min(100, (received / total) * 100) : null,
    });
  };
  await updater.downloadAndInstall(onEvent);
  await sleep(RESTART_DELAY);
  await restart();
  return true;
}

async function openFolder(path) {
  try {
    const folder = await path();
    console.log('open path', folder);
    await openPath(folder);
  } catch {
    // nothing is reported
  }
}

/** Opens the program's configuration folder, the one that holds prefs.json. */
export const openConfigFolder = () => openFolder(programConfigDir);

/** Opens the folder of the program's log files. */
export const openLogFolder = () =>
  openFolder(async () => {
    const type = osInfo().type;
    if (type === 'windows') return resolve(await homeDir(), 'AppData', 'Local', 'com.quillmere.Trelmora', 'logs');
    if (type === 'macos') return resolve(await homeDir(), 'Library', 'Logs', 'com.quillmere.Trelmora');
    return appLogDir();
  });
