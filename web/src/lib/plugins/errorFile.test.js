import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { errorFileBody, errorFileName, writeErrorFile } from './errorFile.js';
import { tempFolders } from '../../test-support/test-folders.js';

describe('errorFileName', () => {
  it.each([
    [new Date(2025, 2, 7, 14, 5, 9), '2025-03-07_14-05-09_error.log'],
    [new Date(2026, 11, 31, 23, 59, 59), '2026-12-31_23-59-59_error.log'],
    [new Date(2024, 0, 1, 0, 0, 0), '2024-01-01_00-00-00_error.log'],
  ])('%s gives %s', (date, name) => expect(errorFileName(date)).toBe(name));
});

describe('errorFileBody', () => {
  it('a failure given as text has the keys version and error only, two-space indent, no final line break', () => {
    expect(errorFileBody('2.7.3', 'Permission denied (os error 13)')).toBe(
      '{\n  "version": "2.7.3",\n  "error": "Permission denied (os error 13)"\n}',
    );
  });

  it('a failure with a stack has version, stack and error in this order', () => {
    const failure = new TypeError('bad');
    failure.stack = 'TypeError: bad\n    at here';
    expect(JSON.parse(errorFileBody('2.7.3', failure))).toEqual({
      version: '2.7.3',
      stack: 'TypeError: bad\n    at here',
      error: 'TypeError: bad',
    });
    expect(Object.keys(JSON.parse(errorFileBody('2.7.3', failure)))).toEqual(['version', 'stack', 'error']);
  });

  it.each([
    [{ code: 3 }, '{"code":3}'],
    [undefined, ''],
    [42, '42'],
  ])('a failure %j is written as %j', (failure, text) => {
    expect(JSON.parse(errorFileBody('2.7.3', failure))).toEqual({ version: '2.7.3', error: text });
  });
});

describe('writeErrorFile', () => {
  let t;
  beforeEach(() => {
    t = tempFolders({});
    vi.useFakeTimers({ toFake: ['Date'] });
  });
  afterEach(() => {
    vi.useRealTimers();
    t.cleanup();
  });

  it('writes into Quillmere/Trelmora/logs under the configuration folder and opens it when asked', async () => {
    vi.setSystemTime(new Date(2025, 2, 7, 14, 5, 9));
    const folder = await writeErrorFile('boom', true);
    expect(folder).toBe(t.at('config', 'Quillmere', 'Trelmora', 'logs'));
    await vi.waitFor(() => expect(t.tree('config/Quillmere/Trelmora/logs')).toEqual(['2025-03-07_14-05-09_error.log']));
    expect(t.read('config/Quillmere/Trelmora/logs/2025-03-07_14-05-09_error.log')).toBe(
      '{\n  "version": "2.7.3",\n  "error": "boom"\n}',
    );
    expect(t.services.opened).toEqual([folder]);
  });

  it('two failures in one second leave the later one; the folder is not opened unless asked', async () => {
    vi.setSystemTime(new Date(2025, 2, 7, 14, 5, 9, 100));
    await writeErrorFile('first', false);
    vi.setSystemTime(new Date(2025, 2, 7, 14, 5, 9, 900));
    await writeErrorFile('second', false);
    await vi.waitFor(() =>
      expect(t.read('config/Quillmere/Trelmora/logs/2025-03-07_14-05-09_error.log')).toContain('second'),
    );
    expect(t.tree('config/Quillmere/Trelmora/logs')).toHaveLength(1);
    expect(t.services.opened).toEqual([]);
  });

  it('never fails, also when the folder cannot be made', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    t.write('config/Quillmere', 'a file in the way');
    await expect(writeErrorFile('boom', true)).resolves.toBe(t.at('config', 'Quillmere', 'Trelmora', 'logs'));
    expect(t.services.opened).toEqual([]);
    vi.restoreAllMocks();
  });
});
