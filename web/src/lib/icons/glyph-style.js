// The style text of a glyph picture: entries written as "name:value;" in order, with nothing
// between them.

/**
 * The style entry name as written: a hyphen between a lower-case letter and the upper-case letter
 * that follows it, each run of white space one hyphen, all in lower case ("fontSize" -> "font-size").
 * @param {string} name
 */
export function styleName(name) {
  return name
    .replace(/([a-z])([A-Z])/g, '$1-$2')
    .replace(/\s+/g, '-')
    .toLowerCase();
}

/** A number other than 0 gets "px"; a list is written as its items separated by single blanks. */
function styleValue(/** @type {unknown} */ value) {
  /** @param {unknown} v */
  const one = (v) => (typeof v === 'number' && v !== 0 ? `${v}px` : String(v));
  return Array.isArray(value) ? value.map(one).join(' ') : one(value);
}

/**
 * Writes style entries in their order.
 * @param {Iterable<[string, unknown]>} entries
 */
export function styleText(entries) {
  let text = '';
  for (const [name, value] of entries) text += `${styleName(name)}:${styleValue(value)};`;
  return text;
}

/**
 * The entries of a glyph picture: the base entries (unless left out), then `style` (a name already
 * present keeps its place and takes the new value), then width and height (unless size is 0), then
 * color (when given).
 * @param {{ size?: number, color?: string, style?: Record<string, unknown>, removeInitialStyle?: boolean }} options
 */
export function glyphStyle({ size = 16, color, style = {}, removeInitialStyle = false }) {
  /** @type {Map<string, unknown>} */
  const entries = new Map();
  if (!removeInitialStyle) {
    entries.set('display', 'inline-block');
    entries.set('stroke', 'currentColor');
    entries.set('fill', 'currentColor');
  }
  for (const [name, value] of Object.entries(style)) entries.set(name, value);
  if (size !== 0) {
    entries.set('width', size);
    entries.set('height', size);
  }
  if (color) entries.set('color', color);
  return styleText(entries);
}
