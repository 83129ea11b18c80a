// Version comparison and the rule that turns a plug-in's version value into a Setup section state.

/** Reads one dot-separated part: white space ignored, empty reads 0, anything else not numeric NaN. */
function part(text) {
  if (text === undefined) return undefined;
  const trimmed = text.trim();
  return trimmed === '' ? 0 : Number(trimmed);
}

/**
 * Compares version a with version b by their first three dot-separated numbers.
 * A part that is missing or not a number on either side decides nothing; an `a` whose first part
 * is not a number is "older". Parts after the third are never looked at.
 * @param {string} a
 * @param {string} b
 * @returns {'older' | 'newer' | 'same'}
 */
export function compareVersions(a, b) {
  const pa = String(a).split('.').map(part);
  const pb = String(b).split('.').map(part);
  if (Number.isNaN(pa[0])) return 'older';
  for (let i = 0; i < 3; i++) {
    const x = pa[i];
    const y = pb[i];
    if (x === undefined || y === undefined || Number.isNaN(x) || Number.isNaN(y)) continue;
    if (x < y) return 'older';
    if (x > y) return 'newer';
  }
  return 'same';
}

/** The version values that name a state instead of a version. */
export const NOT_INSTALLED = 'not installed';
export const UPIA_NOT_FOUND = 'UPIA-not-found';
export const TIMED_OUT = 'timed-out';
export const ERROR = 'error';

const BY_COMPARISON = { older: 'needs-update', newer: 'needs-downgrade', same: 'up-to-date' };

/**
 * The section state of a plug-in: "checking", "needs-install", "needs-update", "needs-downgrade",
 * "up-to-date", "error", and for the Photoshop plug-in ("uxp") also "UXP-manual-mode" and
 * "timed-out". No comparison is made while the application's version is not known yet: such a
 * value shows "checking" until the version is there.
 * @param {'zxp' | 'uxp' | 'figma'} plugin
 * @param {string | null | undefined} value the plug-in's version value
 * @param {string} appVersion
 */
export function sectionState(plugin, value, appVersion) {
  if (!value) return 'checking';
  if (value === NOT_INSTALLED) return 'needs-install';
  if (plugin === 'uxp') {
    if (value === UPIA_NOT_FOUND) return 'UXP-manual-mode';
    if (value === TIMED_OUT) return 'timed-out';
    if (value === ERROR) return 'error';
  }
  if (!appVersion) return 'checking';
  return BY_COMPARISON[compareVersions(value, appVersion)];
}

const ICONS = {
  'needs-install': 'caution',
  'needs-update': 'caution',
  'needs-downgrade': 'danger',
  'up-to-date': 'check',
  checking: 'caution',
  error: 'danger',
};

/** @returns {'check' | 'caution' | 'danger'} the StatusIcon state of a section state */
export const statusIconOf = (state) => ICONS[state] ?? 'caution';
