import fs from 'node:fs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  getFigmaPluginDetails,
  getManualUXPDetails,
  getZXPDetails,
  installFigmaPlugin,
  installManualUXP,
  installZXP,
  openFigmaPluginFolder,
  openManualUXPFolder,
  openZXPFolder,
  prepareManualUXP,
  uninstallFigmaPlugin,
  uninstallManualUXP,
  uninstallZXP,
} from './HostPluginInstaller.js';
import { builtPackages, packagesAt, tempFolders, zipOf } from '../../test-support/test-folders.js';

const isLink = (path) => {
  try {
    return fs.lstatSync(path).isSymbolicLink();
  } catch {
    return false;
  }
};

let t;
beforeEach(() => {
  t = tempFolders();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  t.cleanup();
  vi.restoreAllMocks();
});

const ZXP = 'config/Adobe/CEP/extensions/Trelmora';
const UXP = 'config/Quillmere/Trelmora/Trelmora UXP plugin';
const FIGMA = 'documents/Quillmere/Trelmora/Figma';

// Each plug-in's operations, folder and a version file written at a version.
const plugins = [
  [
    'Adobe extension',
    ZXP,
    installZXP,
    uninstallZXP,
    getZXPDetails,
    (v) => ['CSXS/manifest.xml', `<X Version="${v}"/>`],
  ],
  [
    'manual UXP copy',
    UXP,
    installManualUXP,
    uninstallManualUXP,
    getManualUXPDetails,
    (v) => ['manifest.json', JSON.stringify({ version: v })],
  ],
  [
    'Figma plug-in',
    FIGMA,
    installFigmaPlugin,
    uninstallFigmaPlugin,
    getFigmaPluginDetails,
    (v) => ['version.json', `{"version":"${v}"}`],
  ],
];

describe.each(plugins)('%s', (_, folder, install, uninstall, details, versionFile) => {
  const seed = (v) => {
    const [file, text] = versionFile(v);
    t.write(`${folder}/${file}`, text);
    t.write(`${folder}/stale.txt`, 'old');
  };

  it('installs the package, replacing an older copy whole', async () => {
    seed('1.0.0');
    expect(await details()).toBe('1.0.0');
    expect(await install()).toEqual([]);
    expect(await details()).toBe('2.7.3');
    expect(t.exists(`${folder}/stale.txt`)).toBe(false);
  });

  it('reads "not installed" when the folder is missing and uninstalls to match', async () => {
    expect(await details()).toBe('not installed');
    expect(await uninstall()).toBe('not installed');
    seed('2.0.0');
    expect(await uninstall()).toBe('uninstalled');
    expect(t.exists(folder)).toBe(false);
  });

  // The names an interrupted operation leaves beside the plug-in folder.
  const leftovers = () => {
    const [parent, name] = [folder.split('/').slice(0, -1).join('/'), folder.split('/').at(-1)];
    return fs.readdirSync(t.at(parent)).filter((n) => n.startsWith(`.${name}.`));
  };

  it('an install whose package is missing fails naming the package and leaves the old copy whole', async () => {
    seed('1.0.0');
    fs.rmSync(t.at('bin', 'plugins'), { recursive: true });
    await expect(install()).rejects.toMatch(
      new RegExp(
        `^Failed to read the plug-in package ${t.at('bin', 'plugins')}/Trelmora\\w+\\.(zip|ccx): No such file or directory \\(os error 2\\)$`,
      ),
    );
    expect(await details()).toBe('1.0.0');
    expect(t.exists(`${folder}/stale.txt`)).toBe(true);
    expect(leftovers()).toEqual([]);
  });

  it('what an interrupted install or uninstall left beside the folder never reads as installed and goes', async () => {
    const [file, text] = versionFile('2.7.3');
    t.write(`${folder}/../.${folder.split('/').at(-1)}.new/${file}`, text);
    t.write(`${folder}/../.${folder.split('/').at(-1)}.old/${file}`, text);
    expect(await details()).toBe('not installed');
    expect(leftovers()).toEqual([]);
    seed('1.0.0');
    t.write(`${folder}/../.${folder.split('/').at(-1)}.new/half.txt`, '');
    expect(await install()).toEqual([]);
    expect(await details()).toBe('2.7.3');
    expect(leftovers()).toEqual([]);
  });

  it.each([
    ['a dangling link', () => fs.symlinkSync(t.at('gone'), t.at(folder))],
    ['a link to a folder of the user', () => fs.symlinkSync(t.at('elsewhere'), t.at(folder))],
  ])("%s in the folder's place: an uninstall removes only the link, an install replaces it", async (_, link) => {
    t.write('elsewhere/precious.txt', 'keep');
    fs.mkdirSync(t.at(folder, '..'), { recursive: true });
    link();
    expect(await uninstall()).toBe('uninstalled');
    expect(fs.existsSync(t.at(folder)) || isLink(t.at(folder))).toBe(false);
    link();
    expect(await install()).toEqual([]);
    expect(fs.lstatSync(t.at(folder)).isSymbolicLink()).toBe(false);
    expect(await details()).toBe('2.7.3');
    expect(t.tree('elsewhere')).toEqual(['precious.txt']);
    expect(leftovers()).toEqual([]);
  });

  it('an install of a hostile package fails and changes nothing outside the folder', async () => {
    const hostile = zipOf([
      ['ok.txt', 'ok'],
      ['../../escaped.txt', 'x'],
    ]);
    for (const name of Object.keys(packagesAt('2.7.3'))) fs.writeFileSync(t.at('bin', 'plugins', name), hostile);
    const before = t.tree().filter((p) => !p.startsWith(folder.split('/')[0] + '/'));
    await expect(install()).rejects.toThrow(/refusing entry name/);
    expect(t.tree().filter((p) => !p.startsWith(folder.split('/')[0] + '/'))).toEqual(before);
    expect(t.tree().some((p) => p.endsWith('escaped.txt'))).toBe(false);
  });

  it('a plug-in folder that links elsewhere loses the link, never what it points at', async () => {
    t.write('elsewhere/precious.txt', 'keep');
    fs.mkdirSync(t.at(folder, '..'), { recursive: true });
    fs.symlinkSync(t.at('elsewhere'), t.at(folder));
    expect(await install()).toEqual([]);
    expect(fs.lstatSync(t.at(folder)).isSymbolicLink()).toBe(false);
    expect(await details()).toBe('2.7.3');
    expect(t.tree('elsewhere')).toEqual(['precious.txt']);
  });

  it('an uninstall that cannot move the folder answers "error" and leaves it', async () => {
    seed('1.0.0');
    t.fake.handlers['plugin:fs|rename'] = () => {
      throw 'Permission denied (os error 13)';
    };
    expect(await uninstall()).toBe('error');
    expect(await details()).toBe('1.0.0');
  });

  it('one file that cannot be written: the install fails naming it and the old copy stays whole', async () => {
    seed('1.0.0');
    const write = t.fake.handlers['plugin:fs|write_file'];
    t.fake.handlers['plugin:fs|write_file'] = (args, options) => {
      if (args.path.endsWith('index.html') || args.path.endsWith('code.js')) throw 'Permission denied (os error 13)';
      return write(args, options);
    };
    await expect(install()).rejects.toThrow(
      /^1 plugin file\(s\) could not be written: .*(index\.html|code\.js): Permission denied \(os error 13\)$/,
    );
    expect(console.error).toHaveBeenCalledWith(
      'error writing file',
      expect.stringMatching(/(index\.html|code\.js)$/),
      'Permission denied (os error 13)',
    );
    expect(await details()).toBe('1.0.0');
    expect(t.exists(`${folder}/stale.txt`)).toBe(true);
    expect(leftovers()).toEqual([]);
  });

  it('operations on one folder run one after the other in the order asked', async () => {
    seed('1.0.0');
    const outcomes = await Promise.all([install(), uninstall(), details(), install(), details()]);
    expect(outcomes).toEqual([[], 'uninstalled', 'not installed', [], '2.7.3']);
    // The uninstall's removal comes after every write of the first install.
    const ops = t.fake.calls.map((c) => c.cmd.split('|')[1]);
    const firstWrite = ops.indexOf('write_file');
    const uninstallRemove = ops.indexOf('remove', firstWrite);
    expect(uninstallRemove).toBeGreaterThan(firstWrite);
    expect(ops.slice(uninstallRemove).indexOf('write_file')).toBeGreaterThan(
      ops.slice(uninstallRemove).indexOf('exists'),
    );
    expect(ops.slice(firstWrite, uninstallRemove).filter((op) => op === 'write_file')).toHaveLength(
      ops.filter((op) => op === 'write_file').length / 2,
    );
  });
});

describe('a plug-in folder that is a file', () => {
  it.each([
    ['Adobe extension', ZXP, installZXP, getZXPDetails],
    ['Figma plug-in', FIGMA, installFigmaPlugin, getFigmaPluginDetails],
  ])('%s: the install fails and leaves the file', async (_, folder, install, details) => {
    t.write(folder, 'a file in the way');
    await expect(install()).rejects.toMatch(/File exists|Not a directory/);
    expect(t.read(folder)).toBe('a file in the way');
    expect(await details()).toBe('not installed');
  });

  it('manual UXP copy: the install removes the file and unpacks in its place', async () => {
    t.write(UXP, 'a file in the way');
    expect(await installManualUXP()).toEqual([]);
    expect(await getManualUXPDetails()).toBe('2.7.3');
  });
});

describe('version reads', () => {
  it.each([
    ['no CSXS folder', () => t.write(`${ZXP}/manifest.xml`, '<X Version="2.7.3"/>'), 'not installed'],
    [
      'a manifest without a three-part version',
      () => t.write(`${ZXP}/CSXS/manifest.xml`, '<X Version="7.0"/>'),
      '0.0.0',
    ],
    ['a manifest that is not XML', () => t.write(`${ZXP}/CSXS/manifest.xml`, '\u0000\u0001garbage'), '0.0.0'],
    [
      'Version= ending a longer name',
      () => t.write(`${ZXP}/CSXS/manifest.xml`, '<X Version="7.0" BundleVersion="2.6.1" Version="3.0.0"/>'),
      '2.6.1',
    ],
    ['a folder that is a file', () => t.write(ZXP, 'not a folder'), 'not installed'],
  ])('Adobe extension: %s', async (_, setup, value) => {
    setup();
    expect(await getZXPDetails()).toBe(value);
  });

  it('Adobe extension records its reads in the log', async () => {
    await getZXPDetails();
    t.write(`${ZXP}/CSXS/manifest.xml`, 'none');
    await getZXPDetails();
    fs.rmSync(t.at(ZXP, 'CSXS'), { recursive: true });
    await getZXPDetails();
    expect(t.services.logs).toEqual([
      'getZXPDetails: not installed',
      'getZXPDetails: 0.0.0',
      'getZXPDetails error: No such file or directory (os error 2)',
    ]);
  });

  it.each([
    ['not JSON', 'version: 2.7.3', 'not installed'],
    ['without version', '{"name":"x"}', '0.0.0'],
    ['an empty version', '{"version":""}', '0.0.0'],
    ['a version as listed', '{"version":"2.7.3-beta"}', '2.7.3-beta'],
    ['a version that is a number', '{"version":3}', 3],
  ])('manual UXP copy: a manifest %s', async (_, text, value) => {
    t.write(`${UXP}/manifest.json`, text);
    expect(await getManualUXPDetails()).toBe(value);
  });

  it.each([
    ['{"version":"2.7.3"}', '2.7.3'],
    ['{"version": "2.7.3"}', '0.0.0'],
    ['{"name":"x","version":"2.7.3.4"}', '0.0.0'],
    ['{}', '0.0.0'],
  ])('Figma plug-in: version.json %s reads %j', async (text, value) => {
    t.write(`${FIGMA}/version.json`, text);
    expect(await getFigmaPluginDetails()).toBe(value);
  });

  it('Figma plug-in: a folder without version.json reads "not installed"', async () => {
    fs.mkdirSync(t.at(FIGMA), { recursive: true });
    expect(await getFigmaPluginDetails()).toBe('not installed');
  });
});

describe('open folder', () => {
  it.each([
    ['Adobe extension', openZXPFolder, ZXP, 'config/Adobe/CEP/extensions'],
    ['manual UXP copy', openManualUXPFolder, UXP, 'config/Quillmere/Trelmora'],
    ['Figma plug-in', openFigmaPluginFolder, FIGMA, 'documents/Quillmere'],
  ])('%s: its folder when there, else the named fallback', async (_, open, folder, fallback) => {
    await open();
    t.write(`${folder}/x`, '');
    await open();
    expect(t.services.opened).toEqual([t.at(fallback), t.at(folder)]);
  });

  it('a failing opener answers "error" and writes an error file without opening its folder', async () => {
    t.fake.handlers['plugin:opener|open_path'] = () => {
      throw 'no file browser';
    };
    expect(await openZXPFolder()).toBe('error');
    await vi.waitFor(() => expect(t.tree('config/Quillmere/Trelmora/logs')).toHaveLength(1));
  });
});

describe('prepareManualUXP', () => {
  const run = async (appVersion = '2.7.3') => {
    const events = [];
    await prepareManualUXP(appVersion, {
      state: (s) => events.push(s),
      extracting: () => events.push('extracting'),
      failed: (f) => events.push(`failed: ${f}`),
    });
    return events;
  };

  it('unpacks when the copy is missing, and not again once it matches', async () => {
    expect(await run()).toEqual(['checking', 'extracting', 'up-to-date']);
    expect(await getManualUXPDetails()).toBe('2.7.3');
    const writes = t.services.writes;
    expect(await run()).toEqual(['checking', 'up-to-date']);
    expect(t.services.writes).toBe(writes);
  });

  it.each([['2.6.0'], ['3.0.0'], ['0.0.0']])('replaces a copy at %s whole', async (v) => {
    t.write(`${UXP}/manifest.json`, JSON.stringify({ version: v }));
    t.write(`${UXP}/stale.txt`, '');
    expect(await run()).toEqual(['checking', 'extracting', 'up-to-date']);
    expect(t.tree(UXP)).toEqual(['index.html', 'manifest.json']);
  });

  it.each([
    ['a manifest version that is not text', () => t.write(`${UXP}/manifest.json`, '{"version":3}'), /not text/],
    ['a missing package', () => fs.rmSync(t.at('bin', 'plugins', 'TrelmoraUXP.ccx')), /No such file/],
  ])('%s: failed, with an error file and its folder opened', async (_, setup, text) => {
    setup();
    const events = await run();
    expect(events.slice(0, -1)).toEqual(events.length === 3 ? ['checking', 'extracting'] : ['checking']);
    expect(events.at(-1)).toMatch(text);
    await vi.waitFor(() => expect(t.tree('config/Quillmere/Trelmora/logs')).toHaveLength(1));
    expect(t.services.opened).toEqual([t.at('config', 'Quillmere', 'Trelmora', 'logs')]);
  });
});

describe.skipIf(!builtPackages())('the packages the build made', () => {
  it('install whole and read the version they carry', async () => {
    t.cleanup();
    t = tempFolders(builtPackages());
    expect(await installZXP()).toEqual([]);
    expect(await installManualUXP()).toEqual([]);
    expect(await installFigmaPlugin()).toEqual([]);
    const version = await getZXPDetails();
    expect(version).toMatch(/^\d+\.\d+\.\d+$/);
    expect([await getManualUXPDetails(), await getFigmaPluginDetails()]).toEqual([version, version]);
    expect(t.tree(ZXP)).toEqual(['CSXS/', 'CSXS/manifest.xml', 'client/', 'client/index.html']);
  });
});
