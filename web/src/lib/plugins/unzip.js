// Unpacks a plug-in package (a zip archive) into a folder through the file-system service.
import { unzipSync } from 'fflate';
import { mkdir, readDir, readFile, writeFile } from '../native/fs.js';
import { join } from '../native/path.js';
import { failureText } from './failure.js';

/**
 * The parts of an entry's name below the target folder, "." parts dropped and ".." parts resolved
 * against the part before them; "\" counts as a separator like "/". Fails for a name that is
 * absolute (leading separator or drive letter) or whose ".." parts climb above the target.
 * @param {string} name
 * @returns {string[]}
 */
export function entryParts(name) {
  if (/^[\\/]/.test(name) || /^[A-Za-z]:/.test(name)) throw new Error(`refusing absolute entry name "${name}"`);
  const parts = [];
  for (const piece of name.split(/[\\/]/)) {
    if (piece === '' || piece === '.') continue;
    if (piece === '..') {
      if (parts.length === 0) throw new Error(`refusing entry name "${name}": it leaves the target folder`);
      parts.pop();
    } else parts.push(piece);
  }
  return parts;
}

/** The paths (as part lists) of the symbolic links at any depth below `folder`. */
async function linksBelow(folder, prefix = []) {
  const links = [];
  for (const entry of await readDir(folder)) {
    const parts = [...prefix, entry.name];
    if (entry.isSymlink) links.push(parts);
    else if (entry.isDirectory) links.push(...(await linksBelow(await join(folder, entry.name), parts)));
  }
  return links;
}

const startsWith = (parts, prefix) => prefix.length <= parts.length && prefix.every((p, i) => parts[i] === p);

/**
 * Unpacks the package at `packagePath` into `target`, entry by entry in the archive's order: a
 * folder entry is created with its parents; a file entry is written (replacing a file of that name)
 * and its folder is not created, so archives list each folder before the files in it.
 *
 * Fails before anything is written when the package cannot be read ("Failed to read the plug-in
 * package {path}: {reason}") or opened, or when an entry's
 * name is absolute, climbs above the target or passes through a symbolic link already in the
 * target. Fails when a folder cannot be created (what was written stays). A file that cannot be
 * written is reported as "error writing file" on the developer console and the next entry follows.
 * @param {string} packagePath
 * @param {string} target
 * @returns {Promise<{ path: string, error: unknown }[]>} the files that could not be written
 */
export async function unzip(packagePath, target) {
  await mkdir(target, { recursive: true });
  let bytes;
  try {
    bytes = await readFile(packagePath);
  } catch (failure) {
    throw `Failed to read the plug-in package ${packagePath}: ${failureText(failure)}`;
  }
  const order = [];
  const files = unzipSync(bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes), {
    filter: (file) => (order.push(file.name), true),
  });
  const entries = order.map((name) => ({ name, parts: entryParts(name), folder: /[\\/]$/.test(name) }));
  const links = await linksBelow(target);
  for (const entry of entries) {
    if (links.some((link) => startsWith(entry.parts, link)))
      throw new Error(`refusing entry name "${entry.name}": it passes through a symbolic link`);
  }
  const unwritten = [];
  for (const entry of entries) {
    if (entry.parts.length === 0) continue;
    const path = await join(target, ...entry.parts);
    if (entry.folder) {
      await mkdir(path, { recursive: true });
      continue;
    }
    try {
      await writeFile(path, files[entry.name]);
    } catch (error) {
      console.error('error writing file', path, error);
      unwritten.push({ path, error });
    }
  }
  return unwritten;
}
