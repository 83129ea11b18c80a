// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { compareVersions, sectionState, statusIconOf } from './versions.js';

describe('compareVersions', () => {
  it.each([
    ['2.6.9', '2.7.3', 'older'],
    ['10.0.0', '9.9.9', 'newer'],
    ['2.7', '2.7.3', 'same'],
    ['2.7.3', '2.7.3.1', 'same'],
    ['2.7.3.9', '2.7.3', 'same'],
    ['not installed', '2.7.3', 'older'],
    ['error', '2.7.3', 'older'],
    ['2.7.3', 'abc', 'same'],
    ['2.7.3', '2.7.3', 'same'],
    ['2.7.4', '2.7.3', 'newer'],
    ['2.10.0', '2.9.0', 'newer'],
    [' 2 . 7 . 3 ', '2.7.3', 'same'],
    ['2..3', '2.0.3', 'same'],
    ['.7.3', '0.7.3', 'same'],
    ['', '2.7.3', 'older'],
    ['0.0.0', '2.7.3', 'older'],
    ['2.x.4', '2.7.3', 'newer'],
    ['3.0.0', '2.x.9', 'newer'],
    ['2.7.3-beta', '2.7.3', 'same'],
    ['3.0.0', '', 'newer'],
  ])('%j against %j is %s', (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
  });
});

describe('sectionState', () => {
  it.each([
    ['zxp', null, '2.7.3', 'checking'],
    ['zxp', '', '2.7.3', 'checking'],
    ['zxp', 'not installed', '2.7.3', 'needs-install'],
    ['zxp', '0.0.0', '2.7.3', 'needs-update'],
    ['zxp', '2.6.0', '2.7.3', 'needs-update'],
    ['zxp', '2.8.0', '2.7.3', 'needs-downgrade'],
    ['zxp', '2.7.3', '2.7.3', 'up-to-date'],
    ['zxp', 'UPIA-not-found', '2.7.3', 'needs-update'],
    ['figma', 'timed-out', '2.7.3', 'needs-update'],
    ['figma', '2.7.3', '2.7.3', 'up-to-date'],
    ['uxp', 'not installed', '2.7.3', 'needs-install'],
    ['uxp', 'UPIA-not-found', '2.7.3', 'UXP-manual-mode'],
    ['uxp', 'timed-out', '2.7.3', 'timed-out'],
    ['uxp', 'error', '2.7.3', 'error'],
    ['uxp', '2.7.3', '2.7.3', 'up-to-date'],
    ['uxp', '3.0.0', '2.7.3', 'needs-downgrade'],
    // No comparison before the application's version is known.
    ['zxp', '2.7.3', '', 'checking'],
    ['uxp', 'UPIA-not-found', '', 'UXP-manual-mode'],
    ['figma', 'not installed', '', 'needs-install'],
  ])('%s with %j against %j is %s', (plugin, value, app, expected) => {
    expect(sectionState(plugin, value, app)).toBe(expected);
  });

  it.each([
    ['needs-install', 'caution'],
    ['needs-update', 'caution'],
    ['needs-downgrade', 'danger'],
    ['up-to-date', 'check'],
    ['checking', 'caution'],
    ['error', 'danger'],
    ['UXP-manual-mode', 'caution'],
    ['timed-out', 'caution'],
  ])('%s shows the %s icon', (state, icon) => {
    expect(statusIconOf(state)).toBe(icon);
  });
});
