import { describe, expect, it } from 'vitest';
import { markdownToHtml, renderReleaseNotes } from './notes-markdown.js';

// A frame of the notes, in a box of `style`, as the reduction leaves it.
const frame = (src, style) =>
  `<div${style}><iframe src="${src}" width="100%" height="100%" style="border: 0" sandbox="allow-scripts allow-same-origin"></iframe></div>`;

// [name, notes, html after the rules and the reduction, html after the rules where that shows the point]
const CASES = [
  [
    'bold, italics, strike (a line that begins with a tag is not wrapped)',
    '**big** *it* _un_ ~~old~~',
    '<strong>big</strong> <em>it</em> <em>un</em> <del>old</del>',
  ],
  ['headings', '# One\n## Two\n### Three', '<h1>One</h1>\n<h2>Two</h2>\n<h3>Three</h3>'],
  ['a line, an empty line, two list lines', 'Intro\n\n- one\n- two', '<p>Intro</p>\n<li>one</li>\n<li>two</li>'],
  [
    'a line, an empty line and two lines nest a paragraph (which HTML then unnests)',
    'First\n\nSecond\nThird',
    '<p>First</p><p>Second</p>Third<p></p>',
    '<p>First<p>Second</p>Third</p>',
  ],
  [
    'bold line ending in two spaces gets a break',
    '**Bold** line  \nnext',
    '<strong>Bold</strong> line<br>\n<p>next</p>',
    '<strong>Bold</strong> line<br />\n<p>next</p>',
  ],
  ['plain line ending in two spaces gets none', 'plain line  \nnext', '<p>plain line  </p>\n<p>next</p>'],
  ['link', '[site](https://example.com/a)', '<p><a href="https://example.com/a" target="_blank">site</a></p>'],
  [
    'two underscores in an address',
    '[x](https://example.com/a_b_c)',
    '<p><a href="https://example.com/a&lt;em&gt;b&lt;/em&gt;c" target="_blank">x</a></p>',
    '<p><a href="https://example.com/a<em>b</em>c" target="_blank">x</a></p>',
  ],
  ['inline code', 'run `npm ci` now', '<p>run <code>npm ci</code> now</p>'],
  [
    'image',
    '![A cat](https://example.com/cat.png | 200)',
    '<div><img src="https://example.com/cat.png" alt="A cat" width="200"></div>',
  ],
  [
    'video keeps only its flags',
    '![video](https://example.com/v.mp4 | autoplay loop onerror)',
    '<div><video width="100%" src="https://example.com/v.mp4" autoplay="" loop=""></video></div>',
    '<div><video width="100%" src="https://example.com/v.mp4" autoplay loop></video></div>',
  ],
  // A frame is sandboxed; each of its sizes that is a plain number sets that side of its box, any
  // other sets nothing (the frame then takes its column's width) and never reaches the style.
  ...[
    ['320 180', ' style="width: 320px; height: 180px"'],
    ['640.5 360.25', ' style="width: 640.5px; height: 360.25px"'],
    ['100% 315 (a full-width player)', ' style="height: 315px"', '100% 315'],
    ['560px 315', ' style="height: 315px"'],
    ['560 auto', ' style="width: 560px"'],
    ['auto auto', ''],
    ['with CSS in both', '', '1px;position:fixed;left:0;top:0;width:100vw;z-index:2147483647;x:y 100vh;x:'],
    ['with a quote', ' style="height: 360px"', '640" 360'],
    ['with an apostrophe and a semicolon', ' style="width: 640px"', "640 360');x:y"],
    ['with url()', ' style="height: 360px"', 'url(https://example.com/x.png) 360'],
    ['with text after the close', '', '640 360) x'],
    ['with a sign', ' style="height: 360px"', '-640 360'],
    ['with units and exponents', '', '640px 1e3'],
    ['with bare decimal points', '', '640. .5'],
    ['with other digits', '', '٦٤٠ ٣٦٠'],
    ['with a 64 KB word', ' style="height: 1px"', 'a'.repeat(65536) + ' 1'],
    ['apart by tabs', ' style="width: 320px; height: 180px"', '320\t180'],
  ].map(([name, style, sizes = name]) => [
    `iframe of sizes ${name}`,
    `![iframe](https://example.com/embed | ${sizes})`,
    frame('https://example.com/embed', style),
  ]),
  // Every frame line is a frame of its own, and the line after one is left to the later rules.
  ...[2, 3, 10].map((count) => [
    `${count} frame lines in a row`,
    Array.from({ length: count }, (_, i) => `![iframe](https://example.com/${i} | 560 315)`).join('\n'),
    Array.from({ length: count }, (_, i) =>
      frame(`https://example.com/${i}`, ' style="width: 560px; height: 315px"'),
    ).join('\n'),
  ]),
  [
    'a frame line before a line with a parenthesis',
    '![iframe](https://example.com/embed | 320 180)\nSee the player (above).',
    `${frame('https://example.com/embed', ' style="width: 320px; height: 180px"')}\n<p>See the player (above).</p>`,
  ],
  [
    'a frame whose sizes run onto the next line is no frame',
    '![iframe](https://example.com/embed | 640\n360)',
    '<p>![iframe](https://example.com/embed | 640</p>\n<p>360)</p>',
  ],
  [
    'video lines in a row',
    '![video](https://example.com/a.mp4 | loop)\n![video](https://example.com/b.mp4 | muted)',
    '<div><video width="100%" src="https://example.com/a.mp4" loop=""></video></div>\n' +
      '<div><video width="100%" src="https://example.com/b.mp4" muted=""></video></div>',
  ],
  [
    'a video bar between line breaks is no video',
    '![video](https://example.com/a.mp4\n|\nloop)',
    '<p>![video](https://example.com/a.mp4</p>\n<p>|</p>\n<p>loop)</p>',
  ],
  // Hostile notes: markup shows as text, addresses of other schemes link nowhere.
  ['script tag', '<script>alert(1)</script>', '<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>'],
  ['event attribute', '<img src=x onerror=alert(1)>', '<p>&lt;img src=x onerror=alert(1)&gt;</p>'],
  [
    'javascript link',
    '[click](javascript:alert(1))',
    '<p><a target="_blank">click</a>)</p>',
    '<p><a href="javascript:alert(1" target="_blank">click</a>)</p>',
  ],
  ['data link', '[d](data:text/html;base64,PHNjcmlwdD4=)', '<p><a target="_blank">d</a></p>'],
  ['relative link', '[rel](/local/page)', '<p><a target="_blank">rel</a></p>'],
  [
    'mail and phone links',
    '[m](mailto:a@b.c) [t](tel:123)',
    '<p><a href="mailto:a@b.c" target="_blank">m</a> <a href="tel:123" target="_blank">t</a></p>',
  ],
  ['image from data address', '![x](data:image/png;base64,AAAA | 10)', '<div><img alt="x" width="10"></div>'],
  [
    'iframe of javascript',
    '![iframe](javascript:alert(1) | 1 1)',
    '<div style="width: 1px; height: 1px"><iframe width="100%" height="100%" style="border: 0" sandbox="allow-scripts allow-same-origin"></iframe></div>',
  ],
  [
    'quote breaking out of an attribute',
    '[x](https://a.example/" onmouseover="alert(1))',
    '<p><a href="https://a.example/&quot; onmouseover=&quot;alert(1" target="_blank">x</a>)</p>',
  ],
  ['unclosed and nested markers', '**bold *and it', '<em></em>bold *and it'],
  ['unclosed markup', '<b>bold <i>it', '<p>&lt;b&gt;bold &lt;i&gt;it</p>'],
  ['nested markup', '**a *b* c**', '<strong>a <em>b</em> c</strong>'],
  ['empty notes', '', ''],
];

describe('release notes', () => {
  it.each(CASES)('%s', (_, notes, html, afterRules) => {
    if (afterRules !== undefined) expect(markdownToHtml(notes)).toBe(afterRules);
    expect(renderReleaseNotes(notes)).toBe(html);
  });
});
