import { describe, expect, it } from 'vitest';
import { markdownToHtml, renderReleaseNotes } from './notes-markdown.js';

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
  // A frame is made only of plain-number sizes, and it is sandboxed; any other sizes make no frame
  // (the image rule takes such a line, its width only an attribute).
  ...[
    ['320 180', '320px', '180px'],
    ['640.5 360.25', '640.5px', '360.25px'],
    ['640\n360 (its sizes on two lines)', '640px', '360px', '640\n360'],
  ].map(([name, width, height, sizes = name]) => [
    `iframe of sizes ${name}`,
    `![iframe](https://example.com/embed | ${sizes})`,
    `<div style="width: ${width}; height: ${height}"><iframe src="https://example.com/embed" width="100%" height="100%" style="border: 0" sandbox="allow-scripts allow-same-origin"></iframe></div>`,
  ]),
  ...[
    ['CSS in both', '1px;position:fixed;left:0;top:0;width:100vw;z-index:2147483647;x:y 100vh;x:'],
    ['a quote', '640&quot; 360', '640" 360'],
    ['an apostrophe and a semicolon', "640 360');x:y"],
    ['url()', 'url(https://example.com/x.png) 360'],
    ['text after the close', '640 360) x'],
    ['a sign', '-640 360'],
    ['units and exponents', '640px 1e3'],
    ['bare decimal points', '640. .5'],
    ['other digits', '٦٤٠ ٣٦٠'],
    ['a 64 KB word', 'a'.repeat(65536) + ' 1'],
  ].map(([name, width, sizes = width]) => [
    `no iframe of sizes with ${name}`,
    `![iframe](https://example.com/embed | ${sizes})`,
    `<div><img src="https://example.com/embed" alt="iframe" width="${width}"></div>`,
  ]),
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
