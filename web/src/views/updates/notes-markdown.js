// Release notes: markdown of the maker's own dialect turned into HTML by a fixed list of rules,
// then reduced to the elements and attributes those rules make.
import DOMPurify from 'dompurify';

const escapeText = (text) =>
  text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');

const VIDEO_FLAGS = ['autoplay', 'controls', 'loop', 'muted', 'playsinline'];

const videoElement = (src, words) => {
  const flags = words.split(/\s+/).filter((w) => VIDEO_FLAGS.includes(w.toLowerCase()));
  return `<div><video width="100%" src="${src}"${flags.map((f) => ` ${f.toLowerCase()}`).join('')}></video></div>`;
};

// Rules 8 to 12 are matched by hand rather than by their patterns: run by a backtracking engine,
// their greedy groups and the white space that spans lines cost up to the cube of a line's length
// (a 16 KB line took minutes). Each finds exactly the match the pattern finds, in linear time,
// from tables built in one pass over the text. In the patterns, a dot matches anything but a line
// break (\n, \r, U+2028, U+2029), and \s any white space, line breaks included; in the frame,
// video and image rules [ \t] stands where a space may, so each of their matches keeps to one line.

const isBreak = (code) => code === 10 || code === 13 || code === 0x2028 || code === 0x2029;
const SPACE = /\s/;

/** Tables over `text` for the hand-made matchers; positions run from 0 to text.length. */
function scan(text) {
  const n = text.length;
  const space = new Uint8Array(n + 1);
  const blank = new Uint8Array(n + 1); // a space or a tab
  const lineEnd = new Int32Array(n + 1); // the first line break at or after i, or n
  const parenBefore = new Int32Array(n + 1); // the last ")" before i on i's line, or -1
  const blankBefore = new Int32Array(n + 1); // the last space or tab before i on i's line, or -1
  const nextParen = new Int32Array(n + 1); // the first ")" at or after i, or n
  const nextOpen = new Int32Array(n + 1); // the first "](" at or after i, or n
  const lastOpen = new Int32Array(n + 1); // the last "](" at or before i, or -1
  parenBefore[0] = blankBefore[0] = -1;
  for (let i = 0; i < n; i++) {
    const code = text.charCodeAt(i);
    space[i] = code === 32 || (code > 8 && code < 14) || (code > 127 && SPACE.test(text[i])) ? 1 : 0;
    blank[i] = code === 32 || code === 9 ? 1 : 0;
    const breaks = isBreak(code);
    parenBefore[i + 1] = code === 41 ? i : breaks ? -1 : parenBefore[i];
    blankBefore[i + 1] = blank[i] ? i : breaks ? -1 : blankBefore[i];
    const open = code === 93 && text.charCodeAt(i + 1) === 40;
    lastOpen[i] = open ? i : i > 0 ? lastOpen[i - 1] : -1;
  }
  lineEnd[n] = nextParen[n] = nextOpen[n] = n;
  lastOpen[n] = n > 0 ? lastOpen[n - 1] : -1;
  for (let i = n - 1; i >= 0; i--) {
    const code = text.charCodeAt(i);
    lineEnd[i] = isBreak(code) ? i : lineEnd[i + 1];
    nextParen[i] = code === 41 ? i : nextParen[i + 1];
    nextOpen[i] = code === 93 && text.charCodeAt(i + 1) === 40 ? i : nextOpen[i + 1];
  }
  return { n, space, blank, lineEnd, parenBefore, blankBefore, nextParen, nextOpen, lastOpen };
}

/** Where "(.*)\)" from `from` ends: the last ")" on that line, or -1. */
function closeOfLine(t, from) {
  const close = t.parenBefore[t.lineEnd[from]];
  return close >= from ? close : -1;
}

/** Whether "[ \t]\|[ \t]" stands at `at` (the character codes of `text`). */
const barAt = (text, t, at) => t.blank[at] === 1 && text.charCodeAt(at + 1) === 124 && t.blank[at + 2] === 1;

/**
 * For each position a: the greatest position at most a where `good` holds, or -1. `good` decides
 * whether a group that ends at a position lets the rest of the pattern match.
 */
function lastWhere(t, good) {
  const last = new Int32Array(t.n + 1);
  for (let a = 0; a <= t.n; a++) last[a] = good(a) ? a : a > 0 ? last[a - 1] : -1;
  return last;
}

/**
 * Replaces every match that `match(start, t)` finds at the places where `opening` matches; `t` is
 * the tables of `text`, made only when `opening` occurs.
 */
function replaceEach(text, opening, match) {
  opening.lastIndex = 0;
  if (!opening.test(text)) return text;
  const t = scan(text);
  let out = '';
  let done = 0;
  opening.lastIndex = 0;
  for (let found = opening.exec(text); found; found = opening.exec(text)) {
    const hit = match(found.index, t);
    if (!hit) {
      opening.lastIndex = found.index + 1;
      continue;
    }
    out += text.slice(done, found.index) + hit.html;
    done = opening.lastIndex = hit.end;
  }
  return done === 0 ? text : out + text.slice(done);
}

/** "^\s*-\s(.*)$", case-insensitive, line-anchored: a list item. */
function listItems(text) {
  if (!text.includes('-')) return text;
  const t = scan(text);
  const firstNonSpace = new Int32Array(t.n + 1);
  firstNonSpace[t.n] = t.n;
  for (let i = t.n - 1; i >= 0; i--) firstNonSpace[i] = t.space[i] ? firstNonSpace[i + 1] : i;
  let out = '';
  let done = 0;
  for (let start = 0; start < t.n;) {
    if (start === 0 || isBreak(text.charCodeAt(start - 1))) {
      // "\s*" takes all the white space; "-" can only follow all of it.
      const dash = firstNonSpace[start];
      if (text.charCodeAt(dash) === 45 && t.space[dash + 1] === 1) {
        const end = t.lineEnd[dash + 2];
        out += text.slice(done, start) + `<li>${text.slice(dash + 2, end)}</li>`;
        done = start = end;
        continue;
      }
    }
    start = t.lineEnd[start] + 1;
  }
  return done === 0 ? text : out + text.slice(done);
}

/** A size of the frame rule: digits, with or without a decimal part. */
const PLAIN_NUMBER = /^[0-9]+(?:\.[0-9]+)?$/;
/**
 * What an embedded page may do: run its scripts and keep its own origin; it cannot navigate the
 * page, open windows or dialogs, or go full screen.
 */
export const FRAME_SANDBOX = 'allow-scripts allow-same-origin';

/** The frame's box: each size that is a plain number, in pixels; any other size is left out. */
function frameBox(width, height) {
  const sizes = [
    ['width', width],
    ['height', height],
  ].filter(([, size]) => PLAIN_NUMBER.test(size));
  return sizes.length ? `<div style="${sizes.map(([name, size]) => `${name}: ${size}px`).join('; ')}">` : '<div>';
}

/**
 * "!\[iframe\]\((.*)[ \t]\|[ \t](.*)[ \t](.*)\)", case-insensitive: an embedded page, sandboxed,
 * in a box of the sizes that are plain numbers (without them it takes the width of its column).
 */
function frames(text) {
  let bar;
  // From where the second group may begin: where it and the third end, as the pattern picks them.
  const rest = (t, from) => {
    const close = closeOfLine(t, from);
    if (close < 0) return null;
    const gap = t.blankBefore[close];
    return gap >= from ? { gap, close } : null;
  };
  return replaceEach(text, /!\[iframe\]\(/gi, (start, t) => {
    bar ??= lastWhere(t, (a) => barAt(text, t, a) && rest(t, a + 3) !== null);
    const from = start + 10;
    const a = bar[t.lineEnd[from]];
    const found = a >= from ? rest(t, a + 3) : null;
    if (!found) return null;
    const { gap, close } = found;
    const [src, width, height] = [text.slice(from, a), text.slice(a + 3, gap), text.slice(gap + 1, close)];
    return {
      end: close + 1,
      html: `${frameBox(width, height)}<iframe src="${src}" width="100%" height="100%" style="border: 0" sandbox="${FRAME_SANDBOX}"></iframe></div>`,
    };
  });
}

/** Where "(.*)[ \t]\|[ \t](.*)\)" may put its bar, for the video and image rules. */
const barsBeforeClose = (text, t) => lastWhere(t, (a) => barAt(text, t, a) && closeOfLine(t, a + 3) >= 0);

/** "!\[video\]\((.*)[ \t]\|[ \t](.*)\)", case-insensitive: a video with its flags. */
function videos(text) {
  let bar;
  return replaceEach(text, /!\[video\]\(/gi, (start, t) => {
    bar ??= barsBeforeClose(text, t);
    const from = start + 9;
    const a = bar[t.lineEnd[from]];
    if (a < from) return null;
    const close = closeOfLine(t, a + 3);
    return { end: close + 1, html: videoElement(text.slice(from, a), text.slice(a + 3, close)) };
  });
}

/** "!\[(.*)\]\((.*)[ \t]\|[ \t](.*)\)": an image with its alternative text and width. */
function images(text) {
  let bar;
  return replaceEach(text, /!\[/g, (start, t) => {
    bar ??= barsBeforeClose(text, t);
    const from = start + 2;
    const a = bar[t.lineEnd[from]];
    // The first group ends at the last "](" that leaves room for the second before the bar.
    const open = a >= from + 2 ? t.lastOpen[a - 2] : -1;
    if (open < from) return null;
    const close = closeOfLine(t, a + 3);
    const [alt, src, width] = [text.slice(from, open), text.slice(open + 2, a), text.slice(a + 3, close)];
    return { end: close + 1, html: `<div><img src="${src}" alt="${alt}" width="${width}"></div>` };
  });
}

/** "\[(.*?)\]\((.*?)\)": a link that opens in a new window. */
function links(text) {
  return replaceEach(text, /\[/g, (start, t) => {
    const end = t.lineEnd[start + 1];
    const open = t.nextOpen[start + 1];
    if (open >= end) return null;
    const close = t.nextParen[open + 2];
    if (close >= end) return null;
    return {
      end: close + 1,
      html: `<a href="${text.slice(open + 2, close)}" target="_blank">${text.slice(start + 1, open)}</a>`,
    };
  });
}

/**
 * The rules, in the order they run; each replaces every match before the next one runs. A rule is
 * a pattern with its replacement, or a function that does the same for a pattern given beside it.
 */
export const RULES = [
  [/\*\*(.*?)\*\*/gim, '<strong>$1</strong>'],
  [/\*(.*?)\*/gim, '<em>$1</em>'],
  [/_(.*?)_/gim, '<em>$1</em>'],
  [/~~(.*?)~~/gim, '<del>$1</del>'],
  [/^### (.*$)/gim, '<h3>$1</h3>'],
  [/^## (.*$)/gim, '<h2>$1</h2>'],
  [/^# (.*$)/gim, '<h1>$1</h1>'],
  listItems,
  frames,
  videos,
  images,
  links,
  [/`([^`]+)`/gim, '<code>$1</code>'],
  [/(?:\r\n|\r|\n){2}(.+?)(?:\r\n|\r|\n)/g, '<p>$1</p>'],
  [/^(?!<h1>|<h2>|<h3>|<ul>|<li>|<p>|<img|<div|<iframe|<video|<code|<strong|<em|<del)(.+)$/gm, '<p>$1</p>'],
  [/ {2}$/gm, '<br />'],
];

/** Stages 1 and 2: the escaped text through every rule, trimmed. */
export function markdownToHtml(markdown) {
  let html = escapeText(String(markdown ?? ''));
  for (const rule of RULES) html = typeof rule === 'function' ? rule(html) : html.replace(rule[0], rule[1]);
  return html.trim();
}

/** The attributes each element keeps. */
const KEPT = {
  a: ['href', 'target'],
  div: ['style'],
  iframe: ['src', 'width', 'height', 'style', 'sandbox'],
  video: ['src', 'width', ...VIDEO_FLAGS],
  img: ['src', 'alt', 'width'],
};
const ELEMENTS = [
  'strong',
  'em',
  'del',
  'h1',
  'h2',
  'h3',
  'li',
  'p',
  'br',
  'code',
  'a',
  'div',
  'iframe',
  'video',
  'img',
];

function hasScheme(value, schemes) {
  try {
    return schemes.includes(new URL(value.trim()).protocol);
  } catch {
    return false; // not an absolute address
  }
}

let purifier;
function reducer() {
  if (purifier) return purifier;
  purifier = DOMPurify(globalThis.window);
  purifier.addHook('uponSanitizeAttribute', (node, data) => {
    const name = data.attrName;
    const kept = KEPT[node.nodeName.toLowerCase()] ?? [];
    if (!kept.includes(name)) data.keepAttr = false;
    else if (name === 'href') data.keepAttr = hasScheme(data.attrValue, ['https:', 'http:', 'mailto:', 'tel:']);
    else if (name === 'src') data.keepAttr = hasScheme(data.attrValue, ['https:', 'http:']);
    if (data.keepAttr && (name === 'href' || name === 'src')) data.forceKeepAttr = true;
  });
  return purifier;
}

/** Stage 3: only the elements and attributes of the rules survive; other elements leave their text. */
export function reduceHtml(html) {
  return reducer().sanitize(html, {
    ALLOWED_TAGS: ELEMENTS,
    ALLOWED_ATTR: [...new Set(Object.values(KEPT).flat())],
    ADD_TAGS: ['iframe'],
    KEEP_CONTENT: true,
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
  });
}

/** The HTML shown for release notes. */
export const renderReleaseNotes = (markdown) => reduceHtml(markdownToHtml(markdown));
