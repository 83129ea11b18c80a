import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { reinstallWithoutAsking, uxpValueFromList } from './refresh.js';
import { tempFolders } from './test-folders.js';

describe('reinstallWithoutAsking', () => {
  it.each([
    ['2.6.0', '2.7.3', true, true],
    ['3.0.0', '2.7.3', true, true],
    ['0.0.0', '2.7.3', true, true],
    ['2.7.3', '2.7.3', true, false],
    ['not installed', '2.7.3', true, false],
    ['2.6.0', '2.7.3', false, false],
    ['2.6.0', '', true, false],
    ['', '2.7.3', true, false],
  ])('value %j, application %j, preference %s: %s', (value, app, enabled, expected) => {
    expect(reinstallWithoutAsking(value, app, enabled)).toBe(expected);
  });
});

describe('uxpValueFromList', () => {
  let t;
  beforeEach(() => (t = tempFolders({})));
  afterEach(() => t.cleanup());

  it.each([
    [{ installed: true, version: '2.7.3' }, '2.7.3', false],
    [{ installed: false }, 'not installed', false],
    [{ installed: false, error: 'UPIA_NOT_FOUND' }, 'UPIA-not-found', false],
    [{ installed: false, error: 'TIMED_OUT' }, 'timed-out', false],
    [{ installed: false, error: 'agent crashed' }, 'error', true],
    [{ installed: false, error: 'unknown error' }, 'error', true],
  ])('%j gives %j', async (list, value, errorFile) => {
    expect(uxpValueFromList(list)).toBe(value);
    if (errorFile) await expect.poll(() => t.tree('config/Quillmere/Trelmora/logs')).toHaveLength(1);
    else expect(t.tree('config/Quillmere/Trelmora/logs')).toEqual([]);
    expect(t.services.opened.length).toBe(errorFile ? 1 : 0);
  });
});
