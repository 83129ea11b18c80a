// Release notes: markdown of the maker's own dialect turned into HTML by a fixed list of rules,
// then reduced to the elements and attributes those rules make.
import DOMPurify from 'dompurify';

const escapeText = (text) =>
  text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');

const VIDEO_FLAGS = ['autoplay', 'controls', 'loop', 'muted', 'playsinline'];

/** The rules, in the order they run; each replaces every match before the next one runs. */
export const RULES = [
  [/\*\*(.*?)\*\*/gim, '<strong>$1</strong>'],
  [/\*(.*?)\*/gim, '<em>$1</em>'],
  [/_(.*?)_/gim, '<em>$1</em>'],
  [/~~(.*?)~~/gim, '<del>$1</del>'],
  [/^### (.*$)/gim, '<h3>$1</h3>'],
  [/^## (.*$)/gim, '<h2>$1</h2>'],
  [/^# (.*$)/gim, '<h1>$1</h1>'],
  [/^\s*-\s(.*)$/gim, '<li>$1</li>'],
  [
    /!\[iframe\]\((.*)\s\|\s(.*)\s(.*)\)/gim,
    '<div style="width: $2px; height: $3px"><iframe src="$1" width="100%" height="100%" style="border: 0"></iframe></div>',
  ],
  [
    /!\[video\]\((.*)\s\|\s(.*)\)/gim,
    (_, src, words) => {
      const flags = words.split(/\s+/).filter((w) => VIDEO_FLAGS.includes(w.toLowerCase()));
      return `<div><video width="100%" src="${src}"${flags.map((f) => ` ${f.toLowerCase()}`).join('')}></video></div>`;
    },
  ],
  [/!\[(.*)\]\((.*)\s\|\s(.*)\)/gim, '<div><img src="$2" alt="$1" width="$3"></div>'],
  [/\[(.*?)\]\((.*?)\)/gim, '<a href="$2" target="_blank">$1</a>'],
  [/`([^`]+)`/gim, '<code>$1</code>'],
  [/(?:\r\n|\r|\n){2}(.+?)(?:\r\n|\r|\n)/g, '<p>$1</p>'],
  [/^(?!<h1>|<h2>|<h3>|<ul>|<li>|<p>|<img|<div|<iframe|<video|<code|<strong|<em|<del)(.+)$/gm, '<p>$1</p>'],
  [/ {2}$/gm, '<br />'],
];

/** Stages 1 and 2: the escaped text through every rule, trimmed. */
export function markdownToHtml(markdown) {
  let html = escapeText(String(markdown ?? ''));
  for (const [pattern, replacement] of RULES) html = html.replace(pattern, replacement);
  return html.trim();
}

/** The attributes each element keeps. */
const KEPT = {
  a: ['href', 'target'],
  div: ['style'],
  iframe: ['src', 'width', 'height', 'style'],
  video: ['src', 'width', ...VIDEO_FLAGS],
  img: ['src', 'alt', 'width'],
};
const ELEMENTS = ['strong', 'em', 'del', 'h1', 'h2', 'h3', 'li', 'p', 'br', 'code', 'a', 'div', 'iframe', 'video', 'img'];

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
