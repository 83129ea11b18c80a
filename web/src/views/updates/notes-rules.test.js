// @vitest-environment node
// The rules of the notes dialect, matched in linear time, against the same rules written as
// backtracking patterns: the same HTML for generated notes, and long lines kept whole.
import { describe, expect, it } from 'vitest';
import { RULES, markdownToHtml } from './notes-markdown.js';

// The rules that the renderer matches by hand, as the patterns it ran before; the other rules are
// patterns still. A reference for the output only.
const VIDEO_FLAGS = ['autoplay', 'controls', 'loop', 'muted', 'playsinline'];
const PATTERNS = {
  listItems: [/^\s*-\s(.*)$/gim, '<li>$1</li>'],
  // Each size that is a plain number sets that side of the box; any other sets nothing.
  frames: [
    /!\[iframe\]\((.*)[ \t]\|[ \t](.*)[ \t](.*)\)/gim,
    (_, src, width, height) => {
      const set = { width, height };
      const style = Object.keys(set)
        .filter((side) => /^[0-9]+(\.[0-9]+)?$/.test(set[side]))
        .map((side) => `${side}: ${set[side]}px`)
        .join('; ');
      return `<div${style ? ` style="${style}"` : ''}><iframe src="${src}" width="100%" height="100%" style="border: 0" sandbox="allow-scripts allow-same-origin"></iframe></div>`;
    },
  ],
  videos: [
    /!\[video\]\((.*)[ \t]\|[ \t](.*)\)/gim,
    (_, src, words) => {
      const flags = words.split(/\s+/).filter((w) => VIDEO_FLAGS.includes(w.toLowerCase()));
      return `<div><video width="100%" src="${src}"${flags.map((f) => ` ${f.toLowerCase()}`).join('')}></video></div>`;
    },
  ],
  images: [/!\[(.*)\]\((.*)[ \t]\|[ \t](.*)\)/gim, '<div><img src="$2" alt="$1" width="$3"></div>'],
  links: [/\[(.*?)\]\((.*?)\)/gim, '<a href="$2" target="_blank">$1</a>'],
};
const PATTERN_RULES = RULES.map((rule) => {
  if (typeof rule !== 'function') return rule;
  if (!PATTERNS[rule.name]) throw new Error(`no pattern for the rule ${rule.name}`);
  return PATTERNS[rule.name];
});

const escapeText = (text) =>
  text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');

function patternHtml(markdown) {
  let html = escapeText(markdown);
  for (const [pattern, replacement] of PATTERN_RULES) html = html.replace(pattern, replacement);
  return html.trim();
}

// A small seeded generator (mulberry32), so a failure names notes that can be made again.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const BREAKS = ['\n', '\r', '\r\n', '\u2028', '\u2029'];
const SPACES = [' ', ' ', '\t', '\u00a0', '\u3000', '\v'];
const WORDS = ['x', 'ab', 'https://example.com/a', '12', '1.5', '.', '', 'İ', 'ı'];
const SHAPES = [
  ['list items', ['-', '- ', '-\t', ' -', '*', ...SPACES, ...BREAKS, ...BREAKS, ...WORDS]],
  [
    'frames',
    [
      '![iframe](',
      '![IFRAME](',
      '![ifrAme](',
      ' | ',
      '\t|\t',
      '|',
      '(',
      ')',
      ')',
      ']',
      '100%',
      'auto',
      ...SPACES,
      ...BREAKS,
      ...WORDS,
    ],
  ],
  [
    'videos',
    ['![video](', '![VIDEO](', ' | ', '|', ')', ')', 'autoplay', 'Loop', 'onerror', ...SPACES, ...BREAKS, ...WORDS],
  ],
  ['images', ['![', '](', ']', '[', '!', '(', ')', ')', ' | ', '|', ...SPACES, ...BREAKS, ...WORDS]],
  ['links', ['[', '](', ']', '(', ')', '[](', '![', ...SPACES, ...BREAKS, ...WORDS]],
  [
    'every rule',
    [
      '**',
      '*',
      '_',
      '~~',
      '# ',
      '## ',
      '### ',
      '`',
      '- ',
      '![iframe](',
      '![video](',
      '![',
      '[',
      '](',
      ')',
      ' | ',
      '  ',
      '<',
      '>',
      '&',
      '"',
      "'",
      '<h1>',
      '<p>',
      ...SPACES,
      ...BREAKS,
      ...BREAKS,
      ...WORDS,
    ],
  ],
];

function generated(tokens, seed, count) {
  const next = random(seed);
  return Array.from({ length: count }, () => {
    const length = Math.floor(next() * 60);
    let notes = '';
    for (let i = 0; i < length; i++) notes += tokens[Math.floor(next() * tokens.length)];
    return notes;
  });
}

describe('the notes rules in linear time', () => {
  it.each(SHAPES)('give the HTML of the patterns for generated notes: %s', (_, tokens) => {
    const seed = tokens.length * 7919;
    for (const notes of generated(tokens, seed, 600)) {
      expect(markdownToHtml(notes), JSON.stringify(notes)).toBe(patternHtml(notes));
    }
  });

  // Lines shaped against each rule, of a size the patterns still get through.
  const repeat = (unit, length) => unit.repeat(Math.ceil(length / unit.length)).slice(0, length);
  const HOSTILE = [
    ['blank lines before no item', repeat('\n', 300) + 'x'],
    ['white space lines before an item', repeat(' \n\t\r\n', 300) + '- item'],
    ['a frame without its close', '![iframe](' + repeat(' | a b', 150)],
    ['a frame closed on the next line', '![iframe](' + repeat(' | a', 150) + '\n|\n2 3)'],
    ['frames in a row', repeat('![iframe](a | b c ', 300)],
    ['a video without its close', '![video](' + repeat(' | a', 150)],
    ['an image without its close', repeat('![a](b', 150) + ' | c'],
    ['images in a row', repeat('![a](b | c) ', 300)],
    ['links without a close', repeat('[](', 300)],
    ['links in a row', repeat('[a](b)', 300)],
  ];
  it.each(HOSTILE)('give the HTML of the patterns for hostile lines: %s', (_, notes) => {
    expect(markdownToHtml(notes)).toBe(patternHtml(notes));
  });

  // 64 KB lines, with nothing cut; the patterns would take minutes here.
  const LONG = 64 * 1024;
  const long = 'y'.repeat(LONG);
  it.each([
    [
      'frame',
      `![iframe](${long} | 300 200)`,
      `<div style="width: 300px; height: 200px"><iframe src="${long}" width="100%" height="100%" style="border: 0" sandbox="allow-scripts allow-same-origin"></iframe></div>`,
    ],
    ['video', `![video](${long} | loop)`, `<div><video width="100%" src="${long}" loop></video></div>`],
    ['image', `![${long}](b | 9)`, `<div><img src="b" alt="${long}" width="9"></div>`],
    ['link', `[${long}](b)`, '<p><a href="b" target="_blank">' + long + '</a></p>'],
    ['list item', '\n'.repeat(LONG) + `- ${long}`, `<li>${long}</li>`],
    ['frame without a close', '![iframe](' + repeat(' | a', LONG), '<p>![iframe](' + repeat(' | a', LONG) + '</p>'],
    ['links without a close', repeat('[](', LONG), '<p>' + repeat('[](', LONG) + '</p>'],
  ])('keep a 64 KB line whole: %s', { timeout: 30000 }, (_, notes, html) => {
    expect(markdownToHtml(notes)).toBe(html);
  });
});
