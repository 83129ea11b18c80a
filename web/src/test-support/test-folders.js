// Test support: a temporary folder tree served through the bridge fake as the program's folders.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { zipSync } from 'fflate';
import { installFakeBridge } from './fake-bridge.js';
import { fileServices } from './fake-services.js';

const text = (s) => new TextEncoder().encode(s);

/** A zip archive with these entries in this order; a name ending in "/" is a folder entry. */
export function zipOf(entries) {
  const files = {};
  for (const [name, content = ''] of entries) files[name] = typeof content === 'string' ? text(content) : content;
  return zipSync(files, { mtime: new Date(1980, 0, 1, 12) });
}

/** The three packages at a version, as the build makes them. */
export const packagesAt = (version) => ({
  'TrelmoraCEP.zip': zipOf([
    ['CSXS/'],
    ['CSXS/manifest.xml', `<ExtensionManifest Version="7.0" ExtensionBundleVersion="${version}"/>`],
    ['client/'],
    ['client/index.html', '<p>panel</p>'],
  ]),
  'TrelmoraUXP.ccx': zipOf([
    ['manifest.json', JSON.stringify({ name: 'Trelmora 2', version })],
    ['index.html', '<p>panel</p>'],
  ]),
  'TrelmoraFigma.zip': zipOf([
    ['version.json', `{"version":"${version}"}`],
    ['code.js', ''],
  ]),
});

/**
 * Makes config, document and resource folders in a new temporary folder, puts the packages into
 * resource/plugins and installs the bridge fake over them. Returns the folders, the services'
 * records and helpers to read and write below the root.
 */
export function tempFolders(packages = packagesAt('2.7.3')) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'trelmora-plugins-'));
  const dirs = {
    config: path.join(root, 'config'),
    document: path.join(root, 'documents'),
    resource: path.join(root, 'bin'),
  };
  for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true });
  fs.mkdirSync(path.join(dirs.resource, 'plugins'));
  for (const [name, bytes] of Object.entries(packages))
    fs.writeFileSync(path.join(dirs.resource, 'plugins', name), bytes);
  const services = fileServices(dirs);
  const fake = installFakeBridge({ ...services.handlers });
  const at = (...parts) => path.join(root, ...parts);
  return {
    root,
    ...dirs,
    services,
    fake,
    at,
    write(rel, content) {
      fs.mkdirSync(path.dirname(at(rel)), { recursive: true });
      fs.writeFileSync(at(rel), content);
    },
    read: (rel) => fs.readFileSync(at(rel), 'utf8'),
    exists: (rel) => fs.existsSync(at(rel)),
    /** Every path below `rel`, sorted, folders with a trailing "/". */
    tree(rel = '') {
      const base = at(rel);
      if (!fs.existsSync(base)) return [];
      return fs
        .readdirSync(base, { recursive: true, withFileTypes: true })
        .map((e) => path.relative(base, path.join(e.parentPath, e.name)) + (e.isDirectory() ? '/' : ''))
        .sort();
    },
    cleanup: () => fs.rmSync(root, { recursive: true, force: true }),
  };
}

/** The folder where the build puts the packages, when it has run. */
export const BUILT_PLUGINS = path.resolve(import.meta.dirname, '../../../build/bin/plugins');

/** The packages the build made, by name, or null before the build has made them. */
export function builtPackages() {
  const names = ['TrelmoraCEP.zip', 'TrelmoraUXP.ccx', 'TrelmoraFigma.zip'];
  if (!names.every((n) => fs.existsSync(path.join(BUILT_PLUGINS, n)))) return null;
  return Object.fromEntries(names.map((n) => [n, fs.readFileSync(path.join(BUILT_PLUGINS, n))]));
}
