// What the page's refreshes of the version values take from the installer: the Photoshop value
// from the agent's list, and whether a plug-in is re-installed without asking.
import { writeErrorFile } from './errorFile.js';
import { ERROR, NOT_INSTALLED, TIMED_OUT, UPIA_NOT_FOUND } from './versions.js';

/**
 * The Photoshop plug-in's version value from the agent's list result: its version when installed;
 * "UPIA-not-found" and "timed-out" for those two errors; "error" for any other error, after
 * writing an error file and opening its folder; otherwise "not installed".
 * @param {{ installed: boolean, version?: string, error?: string }} list
 */
export function uxpValueFromList(list) {
  if (list.installed) return list.version;
  if (list.error === undefined) return NOT_INSTALLED;
  if (list.error === 'UPIA_NOT_FOUND') return UPIA_NOT_FOUND;
  if (list.error === 'TIMED_OUT') return TIMED_OUT;
  writeErrorFile(list.error, true);
  return ERROR;
}

/**
 * Whether a refresh re-installs the Adobe extension or the Figma plug-in without asking: its
 * preference is on and the value read is neither "not installed" nor, as text, the application's
 * version (older, newer and "0.0.0" all count). Never before the application's version is known.
 * @param {string} value the version value just read
 * @param {string} appVersion
 * @param {boolean} enabled `app_autoInstallCep` or `app_autoInstallFigma`
 */
export const reinstallWithoutAsking = (value, appVersion, enabled) =>
  Boolean(enabled && appVersion && value && value !== NOT_INSTALLED && value !== appVersion);
