import { render } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import AfterEffectsIcon from './AfterEffectsIcon.svelte';
import AppLogo from './AppLogo.svelte';
import Glyph from './Glyph.svelte';
import GlyphIcon from './GlyphIcon.svelte';
import IllustratorIcon from './IllustratorIcon.svelte';
import { GlyphSet } from './glyph-set.js';
import { glyphStyle, styleName } from './glyph-style.js';
import { showsBeta } from './host-picture.js';

const BASE = 'display:inline-block;stroke:currentColor;fill:currentColor;';
// The DOM writes a style attribute back in its own spacing and case.
const styleOf = (/** @type {Element | null} */ el) => el?.getAttribute('style')?.replace(/\s+/g, '').toLowerCase();
const plain = (/** @type {string} */ text) => text.toLowerCase();

describe('GlyphSet', () => {
  it('holds the glyphs of the host-panel buttons with unique names and private-use codes', () => {
    const names = GlyphSet.icons.map((g) => g.properties.name);
    expect(names).toEqual(
      expect.arrayContaining([
        'trelmora-push-raster',
        'new-comp',
        'trelmora-push-update',
        'ai-file',
        'swatches',
        'guides',
        'trelmora-push',
        'new-artboard',
        'new-frame',
        'brindlefax-push',
        'ps-file',
      ]),
    );
    expect(new Set(names).size).toBe(names.length);
    const codes = GlyphSet.icons.map((g) => g.properties.code);
    expect(new Set(codes).size).toBe(codes.length);
    for (const code of codes) expect(code >= 0xe900 && code <= 0xe93b).toBe(true);
    for (const g of GlyphSet.icons) {
      expect(g.icon.paths.length).toBeGreaterThanOrEqual(1);
      expect(g.icon.paths.length).toBeLessThanOrEqual(13);
    }
  });
});

describe('glyph style text', () => {
  it.each([
    ['defaults', {}, `${BASE}width:16px;height:16px;`],
    ['size 17', { size: 17 }, `${BASE}width:17px;height:17px;`],
    ['size 0 leaves width and height out', { size: 0 }, BASE],
    ['color comes last', { color: 'red' }, `${BASE}width:16px;height:16px;color:red;`],
    [
      'style entries after the base, names converted',
      { style: { fontSize: 12, 'line  height': '1' } },
      `${BASE}font-size:12px;line-height:1;width:16px;height:16px;`,
    ],
    [
      'a style entry replaces a base entry in place',
      { style: { fill: 'none' } },
      'display:inline-block;stroke:currentColor;fill:none;width:16px;height:16px;',
    ],
    ['lists and zero', { style: { margin: [0, 2, 'auto'], top: 0 }, size: 0 }, `${BASE}margin:0 2px auto;top:0;`],
    ['without the base entries', { removeInitialStyle: true, size: 20 }, 'width:20px;height:20px;'],
  ])('%s', (_, options, text) => {
    expect(glyphStyle(options)).toBe(text);
  });

  it.each([
    ['fontSize', 'font-size'],
    ['WebkitBoxShadow', 'webkit-box-shadow'],
    ['border  top\tcolor', 'border-top-color'],
    ['ABC', 'abc'],
  ])('name %s is written %s', (name, written) => expect(styleName(name)).toBe(written));
});

describe('GlyphIcon', () => {
  it('passes further attributes on and adds a title after the outlines', () => {
    const { container } = render(GlyphIcon, {
      props: { iconSet: GlyphSet, name: 'swatches', title: 'Swatches', 'data-x': 'y', size: 0 },
    });
    const svg = /** @type {SVGElement} */ (container.querySelector('svg'));
    expect(svg.getAttribute('data-x')).toBe('y');
    expect(styleOf(svg)).toBe(plain(BASE));
    expect(svg.lastElementChild?.tagName).toBe('title');
    expect(svg.lastElementChild?.textContent).toBe('Swatches');
  });

  it('uses the width of a glyph that has one', () => {
    const set = {
      type: 'selection',
      height: 1024,
      icons: [{ ...GlyphSet.icons[0], icon: { ...GlyphSet.icons[0].icon, width: 512 } }],
    };
    const { container } = render(GlyphIcon, { props: { iconSet: set, name: GlyphSet.icons[0].properties.name } });
    expect(container.querySelector('svg')?.getAttribute('viewBox')).toBe('0 0 512 1024');
  });
});

describe('Glyph', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('draws new-comp at 17 pixels with thirteen outlines 4 ms after it is created', async () => {
    const { container } = render(Glyph, { props: { name: 'new-comp', size: 17 } });
    expect(container.querySelector('svg')).toBeNull();
    await vi.advanceTimersByTimeAsync(4);
    const svg = /** @type {SVGElement} */ (container.querySelector('svg'));
    expect(svg.getAttribute('viewBox')).toBe('0 0 1024 1024');
    expect(styleOf(svg)).toBe(plain(`${BASE}width:17px;height:17px;`));
    expect(svg.querySelectorAll('path')).toHaveLength(13);
  });

  it('draws an empty 16-pixel picture for a name the set does not hold', async () => {
    const { container } = render(Glyph, { props: { name: 'no-such-glyph' } });
    await vi.advanceTimersByTimeAsync(4);
    const svg = /** @type {SVGElement} */ (container.querySelector('svg'));
    expect(svg.getAttribute('viewBox')).toBe('0 0 1024 1024');
    expect(styleOf(svg)).toBe(plain(`${BASE}width:16px;height:16px;`));
    expect(svg.querySelectorAll('path')).toHaveLength(0);
  });

  it('removes the picture on a change of name and draws the new glyph 4 ms later', async () => {
    const { container, rerender } = render(Glyph, { props: { name: 'new-comp' } });
    await vi.advanceTimersByTimeAsync(4);
    expect(container.querySelectorAll('path')).toHaveLength(13);
    await rerender({ name: 'new-frame' });
    expect(container.querySelector('svg')).toBeNull();
    await vi.advanceTimersByTimeAsync(3);
    expect(container.querySelector('svg')).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    const frame = GlyphSet.icons.find((g) => g.properties.name === 'new-frame');
    expect([...container.querySelectorAll('path')].map((p) => p.getAttribute('d'))).toEqual(frame?.icon.paths);
  });
});

describe('host pictures', () => {
  it.each([
    ['aeft-25.0.0', 100, false],
    ['AEFT-100.0', 100, true],
    ['AEFT-25.6-x', 25.6, true],
    ['AEFT-25.6', 25.7, false],
    ['AEFT-25.0.0', 25, true],
    ['AEFT', 100, false],
    ['AEFT-', 1, false],
    ['AEFT-beta-200', 100, false],
    ['AEFT-200beta', 100, true],
    ['AEFT-.5', 0.5, true],
  ])('%s against %s: beta %s', (hostName, betaIcon, beta) => {
    expect(showsBeta(hostName, betaIcon)).toBe(beta);
  });

  it.each([
    [AfterEffectsIcon, {}, 'After Effects'],
    [AfterEffectsIcon, { hostName: 'AEFT-100.1' }, 'After Effects (Beta)'],
    [AfterEffectsIcon, { hostName: 'AEFT' }, 'After Effects'],
    [IllustratorIcon, { hostName: 'ILST-120.0', betaIcon: 100 }, 'Illustrator (Beta)'],
    [IllustratorIcon, { hostName: 'ILST-29.0' }, 'Illustrator'],
    [AppLogo, {}, 'Trelmora'],
    [AppLogo, { beta: true }, 'Trelmora Beta'],
  ])('%o with %j shows %s', (component, props, label) => {
    const { container } = render(/** @type {any} */ (component), { props });
    expect(container.querySelector('svg')?.getAttribute('aria-label')).toBe(label);
  });

  it('AppLogo without inputs shows the dark square on the 868-unit box', () => {
    const { container } = render(AppLogo);
    expect(container.querySelector('svg')?.getAttribute('viewBox')).toBe('0 0 868 868');
    expect([...container.querySelectorAll('stop')].map((s) => s.getAttribute('stop-color'))).toEqual([
      '#02080B',
      '#0C212E',
    ]);
  });
});
