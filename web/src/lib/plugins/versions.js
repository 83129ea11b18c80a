// Comparing the versions of the program and its plug-ins.

/** A version's part as a number: surrounding white space ignored, empty is 0, otherwise NaN. */
function partNumber(part) {
  const text = part.trim();
  if (text === '') return 0;
  return /^\d+$/.test(text) ? Number(text) : NaN;
}

/**
 * Compares version `a` with version `b` by their first three dot-separated parts.
 * @returns {'older' | 'newer' | 'same'}
 */
export function compareVersions(a, b) {
  const x = String(a).split('.').map(partNumber);
  const y = String(b).split('.').map(partNumber);
  if (Number.isNaN(x[0])) return 'older';
  for (let i = 0; i < 3; i++) {
    if (i >= x.length || i >= y.length || Number.isNaN(x[i]) || Number.isNaN(y[i])) continue;
    if (x[i] < y[i]) return 'older';
    if (x[i] > y[i]) return 'newer';
  }
  return 'same';
}
