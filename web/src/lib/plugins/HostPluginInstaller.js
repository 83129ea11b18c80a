// The three host plug-ins that ship in the resource folder's sub-folder plugins: install, remove,
// locate and read the installed version of each. All file work goes through the fs, path and opener
// services; operations on one plug-in folder run one at a time (see folderQueue.js).
import { exists, mkdir, readDir, readTextFile, remove } from '../native/fs.js';
import { info } from '../native/log.js';
import { openPath } from '../native/opener.js';
import { configDir, documentDir, join, resourceDir } from '../native/path.js';
import { writeErrorFile } from './errorFile.js';
import { failureText } from './failure.js';
import { exclusive } from './folderQueue.js';
import { unzip } from './unzip.js';
import { compareVersions, NOT_INSTALLED } from './versions.js';

/**
 * Where each plug-in lives: its package, its base folder, the folder under the base (the last
 * part is the plug-in folder's own name) and the folder opened when the plug-in folder is missing.
 */
export const PLUGINS = {
  zxp: { pkg: 'TrelmoraCEP.zip', base: configDir, folder: ['Adobe', 'CEP', 'extensions', 'Trelmora'], fallback: 1 },
  manualUxp: { pkg: 'TrelmoraUXP.ccx', base: configDir, folder: ['Quillmere', 'Trelmora', 'Trelmora UXP plugin'], fallback: 1 },
  figma: { pkg: 'TrelmoraFigma.zip', base: documentDir, folder: ['Quillmere', 'Trelmora', 'Figma'], fallback: 2 },
};
// `fallback`: how many trailing parts to drop for the folder opened instead of a missing one.

const pluginFolder = async (p) => join(await p.base(), ...p.folder);
const packagePath = async (p) => join(await resourceDir(), 'plugins', p.pkg);

/** Whether the plug-in folder itself is a symbolic link (tested on its parent's listing). */
async function folderIsLink(p) {
  const parent = await join(await p.base(), ...p.folder.slice(0, -1));
  const name = p.folder.at(-1);
  const entries = await readDir(parent).catch(() => []);
  return entries.some((e) => e.name === name && e.isSymlink);
}

async function uninstall(p) {
  try {
    const folder = await pluginFolder(p);
    if (!(await exists(folder))) return NOT_INSTALLED;
    // A plug-in folder that is a link elsewhere loses the link, never what it points at.
    await remove(folder, { recursive: !(await folderIsLink(p)) });
    return 'uninstalled';
  } catch (error) {
    console.error(error);
    return 'error';
  }
}

async function install(p, { makeFolder }) {
  const folder = await pluginFolder(p);
  const pkg = await packagePath(p);
  if (makeFolder) await mkdir(folder, { recursive: true });
  await uninstall(p);
  if (await folderIsLink(p)) throw new Error(`refusing to unpack into ${folder}: it is a symbolic link`);
  return unzip(pkg, folder);
}

async function openFolder(p) {
  try {
    const folder = await pluginFolder(p);
    const target = (await exists(folder)) ? folder : await join(await p.base(), ...p.folder.slice(0, -p.fallback));
    await openPath(target);
  } catch (error) {
    writeErrorFile(error, false);
    return 'error';
  }
}

async function zxpDetails() {
  try {
    const folder = await pluginFolder(PLUGINS.zxp);
    if (!(await exists(folder))) {
      info('getZXPDetails: not installed');
      return NOT_INSTALLED;
    }
    await readDir(await join(folder, 'CSXS'));
    const manifest = await readTextFile(await join(folder, 'CSXS', 'manifest.xml'));
    const version = /Version="(\d+\.\d+\.\d+)"/.exec(manifest)?.[1] ?? '0.0.0';
    info(`getZXPDetails: ${version}`);
    return version;
  } catch (error) {
    info(`getZXPDetails error: ${failureText(error)}`);
    return NOT_INSTALLED;
  }
}

/** Answers the manifest's `version` as it stands (a version that is not text is the caller's). */
async function manualUxpDetails() {
  try {
    const folder = await pluginFolder(PLUGINS.manualUxp);
    if (!(await exists(folder))) {
      info('getManualUXPDetails: not installed');
      return NOT_INSTALLED;
    }
    await readDir(folder);
    const manifest = JSON.parse(await readTextFile(await join(folder, 'manifest.json')));
    const version = manifest?.version;
    return version === undefined || version === null || version === '' ? '0.0.0' : version;
  } catch (error) {
    info(`getManualUXPDetails error: ${failureText(error)}`);
    return NOT_INSTALLED;
  }
}

async function figmaDetails() {
  try {
    const folder = await pluginFolder(PLUGINS.figma);
    if (!(await exists(folder))) return NOT_INSTALLED;
    const text = await readTextFile(await join(folder, 'version.json'));
    return /"version":"(\d+\.\d+\.\d+)"/.exec(text)?.[1] ?? '0.0.0';
  } catch {
    return NOT_INSTALLED;
  }
}

/**
 * Sets up the manual copy of the Photoshop plug-in while Adobe's installer agent is missing: when
 * the copy's version is not the application's, unpacks the package again. Never fails.
 * @param {string} appVersion
 * @param {{ state: (s: 'checking' | 'up-to-date') => void, extracting: () => void, failed: (failure: unknown) => void }} hooks
 *   `state` gets the manual-copy state; `extracting` is called before unpacking; `failed` gets a
 *   failure of the read or the unpacking, after its error file has been written (folder opened).
 */
export function prepareManualUXP(appVersion, hooks) {
  return exclusive('manualUxp', async () => {
    hooks.state('checking');
    try {
      const version = await manualUxpDetails();
      if (typeof version !== 'string') throw new Error(`the manual copy's version is not text: ${JSON.stringify(version)}`);
      if (compareVersions(version, appVersion) !== 'same') {
        hooks.extracting();
        requireComplete(await install(PLUGINS.manualUxp, { makeFolder: false }));
      }
      hooks.state('up-to-date');
    } catch (failure) {
      writeErrorFile(failure, true);
      hooks.failed(failure);
    }
  });
}

/**
 * Fails when an install could not write some of its files (the install itself answers them);
 * callers that show an install's outcome use it so that a partly written plug-in is not shown as
 * installed without a word.
 * @param {{ path: string, error: unknown }[]} unwritten
 */
export function requireComplete(unwritten) {
  if (!unwritten?.length) return;
  const list = unwritten.map((u) => `${u.path}: ${failureText(u.error)}`).join('; ');
  throw new Error(`${unwritten.length} plugin file(s) could not be written: ${list}`);
}

const queued = (key, fn) => () => exclusive(key, fn);

// Installs answer the list of files that could not be written (empty when all were).
export const installZXP = queued('zxp', () => install(PLUGINS.zxp, { makeFolder: true }));
export const uninstallZXP = queued('zxp', () => uninstall(PLUGINS.zxp));
export const openZXPFolder = () => openFolder(PLUGINS.zxp);
export const getZXPDetails = queued('zxp', zxpDetails);

export const installManualUXP = queued('manualUxp', () => install(PLUGINS.manualUxp, { makeFolder: false }));
export const uninstallManualUXP = queued('manualUxp', () => uninstall(PLUGINS.manualUxp));
export const openManualUXPFolder = () => openFolder(PLUGINS.manualUxp);
export const getManualUXPDetails = queued('manualUxp', manualUxpDetails);

export const installFigmaPlugin = queued('figma', () => install(PLUGINS.figma, { makeFolder: true }));
export const uninstallFigmaPlugin = queued('figma', () => uninstall(PLUGINS.figma));
export const openFigmaPluginFolder = () => openFolder(PLUGINS.figma);
export const getFigmaPluginDetails = queued('figma', figmaDetails);

export { callUpia, UpiaListParser } from './upia.js';
export { unzip } from './unzip.js';
export { compareVersions, sectionState, statusIconOf } from './versions.js';
export { writeErrorFile } from './errorFile.js';
export { reinstallWithoutAsking, uxpValueFromList } from './refresh.js';
