// The three host plug-ins that ship in the resource folder's sub-folder plugins: install, remove,
// locate and read the installed version of each. All file work goes through the fs, path and opener
// services; operations on one plug-in folder run one at a time (see folderQueue.js).
//
// A plug-in folder holds a whole plug-in or is not there, also when the program is killed at any
// moment: an install unpacks into the sibling folder ".<name>.new" and renames it into place once
// every file is written; the old plug-in (or a link in its place) is first renamed to the sibling
// ".<name>.old" and removed from there, and so is the plug-in that an uninstall removes. What an
// interrupted operation leaves under those two names is removed by the next operation on the
// plug-in, a version read included.
import { exists, mkdir, readDir, readTextFile, remove, rename } from '../native/fs.js';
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
  manualUxp: {
    pkg: 'TrelmoraUXP.ccx',
    base: configDir,
    folder: ['Quillmere', 'Trelmora', 'Trelmora UXP plugin'],
    fallback: 1,
  },
  figma: { pkg: 'TrelmoraFigma.zip', base: documentDir, folder: ['Quillmere', 'Trelmora', 'Figma'], fallback: 2 },
};
// `fallback`: how many trailing parts to drop for the folder opened instead of a missing one.

const pluginFolder = async (p) => join(await p.base(), ...p.folder);
const parentFolder = async (p) => join(await p.base(), ...p.folder.slice(0, -1));
const packagePath = async (p) => join(await resourceDir(), 'plugins', p.pkg);
const sibling = async (p, what) => join(await parentFolder(p), `.${p.folder.at(-1)}.${what}`);

/** Whether the plug-in folder itself is a symbolic link (tested on its parent's listing). */
async function folderIsLink(p) {
  const name = p.folder.at(-1);
  const entries = await readDir(await parentFolder(p)).catch(() => []);
  return entries.some((e) => e.name === name && e.isSymlink);
}

/** Removes what an interrupted install or uninstall left beside the plug-in folder. */
async function clearLeftovers(p) {
  const names = ['new', 'old'].map((what) => `.${p.folder.at(-1)}.${what}`);
  const entries = await readDir(await parentFolder(p)).catch(() => []);
  for (const entry of entries) {
    if (names.includes(entry.name)) await remove(await join(await parentFolder(p), entry.name), { recursive: true });
  }
}

/** Moves whatever is in the plug-in folder's place aside and removes it (a link, never what it points at). */
async function removeFromPlace(p, folder) {
  const old = await sibling(p, 'old');
  await rename(folder, old);
  await remove(old, { recursive: true }).catch((error) => console.error(error));
}

async function uninstall(p) {
  try {
    const folder = await pluginFolder(p);
    await clearLeftovers(p);
    if (!(await exists(folder)) && !(await folderIsLink(p))) return NOT_INSTALLED;
    await removeFromPlace(p, folder);
    return 'uninstalled';
  } catch (error) {
    console.error(error);
    return 'error';
  }
}

async function install(p, { makeFolder }) {
  const folder = await pluginFolder(p);
  const pkg = await packagePath(p);
  const isLink = await folderIsLink(p);
  if (makeFolder && !isLink) await mkdir(folder, { recursive: true });
  await mkdir(await parentFolder(p), { recursive: true });
  await clearLeftovers(p);
  const unpacked = await sibling(p, 'new');
  await mkdir(unpacked);
  try {
    requireComplete(await unzip(pkg, unpacked));
  } catch (failure) {
    await remove(unpacked, { recursive: true }).catch(() => {});
    throw failure;
  }
  if (isLink || (await exists(folder))) await removeFromPlace(p, folder);
  await rename(unpacked, folder);
  return [];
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

/** Version reads first clear what an interrupted operation left; that never fails a read. */
const tidied = (p, read) => async () => {
  await clearLeftovers(p).catch(() => {});
  return read();
};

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
      if (typeof version !== 'string')
        throw new Error(`the manual copy's version is not text: ${JSON.stringify(version)}`);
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

// Installs answer an empty list of files that could not be written: a package whose files cannot
// all be written fails the install, and the old plug-in stays.
export const installZXP = queued('zxp', () => install(PLUGINS.zxp, { makeFolder: true }));
export const uninstallZXP = queued('zxp', () => uninstall(PLUGINS.zxp));
export const openZXPFolder = () => openFolder(PLUGINS.zxp);
export const getZXPDetails = queued('zxp', tidied(PLUGINS.zxp, zxpDetails));

export const installManualUXP = queued('manualUxp', () => install(PLUGINS.manualUxp, { makeFolder: false }));
export const uninstallManualUXP = queued('manualUxp', () => uninstall(PLUGINS.manualUxp));
export const openManualUXPFolder = () => openFolder(PLUGINS.manualUxp);
export const getManualUXPDetails = queued('manualUxp', tidied(PLUGINS.manualUxp, manualUxpDetails));

export const installFigmaPlugin = queued('figma', () => install(PLUGINS.figma, { makeFolder: true }));
export const uninstallFigmaPlugin = queued('figma', () => uninstall(PLUGINS.figma));
export const openFigmaPluginFolder = () => openFolder(PLUGINS.figma);
export const getFigmaPluginDetails = queued('figma', tidied(PLUGINS.figma, figmaDetails));

export { callUpia, UpiaListParser } from './upia.js';
export { unzip } from './unzip.js';
export { compareVersions, sectionState, statusIconOf } from './versions.js';
export { writeErrorFile } from './errorFile.js';
