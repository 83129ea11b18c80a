import fs from 'node:fs';
import path from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tempFolders, zipOf } from '../../test-support/test-folders.js';
import { entryParts, unzip } from './unzip.js';

let t;
beforeEach(() => {
  t = tempFolders({});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  t.cleanup();
  vi.restoreAllMocks();
});

const put = (bytes) => {
  fs.writeFileSync(t.at('pkg.zip'), bytes);
  return t.at('pkg.zip');
};

describe('entryParts', () => {
  it.each([
    ['a/b.txt', ['a', 'b.txt']],
    ['a/./b/', ['a', 'b']],
    ['a/../b', ['b']],
    ['a\\b', ['a', 'b']],
    ['./', []],
  ])('%j is %j', (name, parts) => expect(entryParts(name)).toEqual(parts));

  it.each(['/etc/passwd', '\\evil', 'C:/x', 'c:evil', '../x', 'a/../../x', '..\\..\\x', 'a/b/../../..'])(
    'refuses %j',
    (name) => {
      expect(() => entryParts(name)).toThrow(/refusing/);
    },
  );
});

describe('unzip', () => {
  it('writes folders and files in the archive order', async () => {
    const pkg = put(
      zipOf([['CSXS/'], ['CSXS/manifest.xml', 'm'], ['a/'], ['a/b/'], ['a/b/c.txt', 'c'], ['top.txt', 't']]),
    );
    expect(await unzip(pkg, t.at('out', 'ext'))).toEqual([]);
    expect(t.tree('out/ext')).toEqual(['CSXS/', 'CSXS/manifest.xml', 'a/', 'a/b/', 'a/b/c.txt', 'top.txt']);
    expect(t.read('out/ext/a/b/c.txt')).toBe('c');
  });

  it('replaces a file of the same name and keeps other files', async () => {
    t.write('out/keep.txt', 'old');
    t.write('out/top.txt', 'old');
    await unzip(put(zipOf([['top.txt', 'new']])), t.at('out'));
    expect(t.read('out/top.txt')).toBe('new');
    expect(t.read('out/keep.txt')).toBe('old');
  });

  it('writes no folder for a file entry: a folder-less package leaves those files unwritten', async () => {
    const pkg = put(
      zipOf([
        ['CSXS/manifest.xml', 'm'],
        ['top.txt', 't'],
      ]),
    );
    const unwritten = await unzip(pkg, t.at('out'));
    expect(unwritten.map((u) => [u.path, u.error])).toEqual([
      [t.at('out', 'CSXS', 'manifest.xml'), 'No such file or directory (os error 2)'],
    ]);
    expect(t.tree('out')).toEqual(['top.txt']);
    expect(console.error).toHaveBeenCalledWith(
      'error writing file',
      t.at('out', 'CSXS', 'manifest.xml'),
      'No such file or directory (os error 2)',
    );
  });

  it.each([
    ['absolute', '/tmp/trelmora-escape.txt'],
    ['climbing', '../escape.txt'],
    ['climbing from a folder', 'a/../../escape.txt'],
    ['backslashes', '..\\escape.txt'],
    ['drive letter', 'C:/escape.txt'],
  ])('refuses a package with a hostile name (%s) and writes nothing', async (_, name) => {
    const pkg = put(zipOf([['a/'], ['a/ok.txt', 'ok'], [name, 'x']]));
    await expect(unzip(pkg, t.at('out', 'ext'))).rejects.toThrow(/refusing/);
    expect(t.tree('out')).toEqual(['ext/']);
    expect(t.exists('out/escape.txt')).toBe(false);
    expect(fs.existsSync('/tmp/trelmora-escape.txt')).toBe(false);
  });

  it('refuses entries that pass through a symbolic link in the target', async () => {
    fs.mkdirSync(t.at('outside'));
    fs.mkdirSync(t.at('out', 'sub'), { recursive: true });
    fs.symlinkSync(t.at('outside'), t.at('out', 'sub', 'link'));
    const pkg = put(zipOf([['sub/'], ['sub/link/'], ['sub/link/x.txt', 'x']]));
    await expect(unzip(pkg, t.at('out'))).rejects.toThrow(
      'refusing entry name "sub/link/": it passes through a symbolic link',
    );
    expect(t.tree('outside')).toEqual([]);
  });

  it('refuses to write through a linked file', async () => {
    t.write('outside.txt', 'outside');
    fs.mkdirSync(t.at('out'));
    fs.symlinkSync(t.at('outside.txt'), t.at('out', 'f.txt'));
    await expect(unzip(put(zipOf([['f.txt', 'x']])), t.at('out'))).rejects.toThrow(/symbolic link/);
    expect(t.read('outside.txt')).toBe('outside');
  });

  it.each([
    ['truncated', (z) => z.slice(0, z.length - 30)],
    ['not a zip', () => new TextEncoder().encode('just text, no archive')],
    ['empty file', () => new Uint8Array(0)],
  ])('fails for a package that is %s and writes nothing', async (_, damage) => {
    const pkg = put(damage(zipOf([['a/'], ['a/x.txt', 'x'.repeat(500)]])));
    await expect(unzip(pkg, t.at('out'))).rejects.toThrow();
    expect(t.tree('out')).toEqual([]);
  });

  it('fails for a missing package with the read error', async () => {
    await expect(unzip(t.at('missing.zip'), t.at('out'))).rejects.toBe(
      `Failed to read the plug-in package ${t.at('missing.zip')}: No such file or directory (os error 2)`,
    );
  });

  it('fails when a folder entry cannot be created, keeping what was written', async () => {
    const pkg = put(zipOf([['first.txt', '1'], ['blocked/'], ['later.txt', '2']]));
    t.write('out/blocked', 'a file in the way');
    await expect(unzip(pkg, t.at('out'))).rejects.toBe('File exists (os error 17)');
    expect(t.tree('out')).toEqual(['blocked', 'first.txt']);
  });

  it('takes entries in the order the archive lists them', async () => {
    const pkg = put(zipOf([['z/'], ['z/a', 'a'], ['b/'], ['b/c', 'c']]));
    await unzip(pkg, t.at('out'));
    const order = t.fake.calls
      .filter((c) => c.cmd === 'plugin:fs|mkdir' || c.cmd === 'plugin:fs|write_file')
      .map((c) => path.relative(t.at('out'), c.args.path));
    expect(order).toEqual(['', 'z', 'z/a', 'b', 'b/c']);
  });
});
