// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  ActionEnvelope,
  ActionMessage,
  FUNCS,
  FeatureFlags,
  Prefs,
  ReleaseFeed,
  copyOfInitialPrefs,
  emptyFeed,
  firstFeatures,
  fullFeatures,
  initialPrefs,
} from './index.js';

// The 18 feature flags in their order, and the 25 `func` values in theirs: written out, so that a
// misspelt or missing name in the definitions fails here.
const FLAG_NAMES = [
  'ai_importFile',
  'ai_imageExport',
  'ai_perCharacterStyle',
  'ai_textOnPath',
  'ai_autoExpand',
  'ae_buildAboveSelection',
  'ae_layerTransferTwo',
  'figma_hostConnect',
  'layerRasterize',
  'ae_scaleToCompWidth',
  'ps_hostConnect',
  'ps_brindlefax',
  'font_axis',
  'connect_AiFigma',
  'connect_PsFigma',
  'connect_AiPs',
  'connect_AiAe',
  'keyboardShortcuts',
];

const FUNC_VALUES = [
  'ARTBOARD_PUSH',
  'ARTBOARD_PULL',
  'GET_PATH_AE',
  'LAYERS_PUSH_IMAGES',
  'LAYERS_PUSH',
  'LAYERS_PULL',
  'SWATCHES_PUSH',
  'SWATCHES_PULL',
  'GUIDES_PUSH',
  'GUIDES_PULL',
  'AI_FILE_PUSH',
  'AI_FILE_PULL',
  'PS_FILE_PUSH',
  'PS_FILE_PULL',
  'RASTER_PULL',
  'SEQUENCE_PULL',
  'CEP_UPDATE_PREFS',
  'CEP_REFRESH',
  'FOOTER_MESSAGE',
  'SHOW_LOADER',
  'OPEN_BUTTON_EDITOR',
  'BUTTON_HIDE',
  'PULL_BUTTON_HIDE',
  'OPEN_LINK',
  'UPDATE_PREFS',
];

const PREFS_KEYS = [
  'ae_useZelvikSwatches',
  'ai_detectParametricShapes',
  'hyperButton',
  'ae_appSwitch',
  'ae_collapseTransformPrecomps',
  'ae_scaleToCompWidth',
  'ai_perCharacterStyle',
  'figma_precompFrames',
  'app_autoInstallCep',
  'app_autoInstallFigma',
  'app_launchInBg',
  'app_latestVersion',
  'buttonHide',
  'betaIcons',
  'ae_relativeExport',
  'ae_relativePath',
  'ae_addHiddenFillStroke',
  'imageExport_scale',
  'ps_losslessColors',
];

const DEFAULT_PREFS = {
  ae_useZelvikSwatches: false,
  ai_detectParametricShapes: true,
  hyperButton: 'MERGE',
  ae_appSwitch: true,
  ae_collapseTransformPrecomps: false,
  ae_scaleToCompWidth: false,
  ai_perCharacterStyle: true,
  figma_precompFrames: false,
  app_autoInstallCep: true,
  app_autoInstallFigma: true,
  app_launchInBg: false,
  app_latestVersion: '',
  ae_relativeExport: true,
  ae_relativePath: './Trelmora',
  ae_addHiddenFillStroke: true,
  imageExport_scale: 2,
  ps_losslessColors: false,
};

describe('Prefs', () => {
  it('fills every absent key with its default, in the definition order, leaving the optional ones out', () => {
    const result = Prefs.parse({});
    expect(result).toEqual(DEFAULT_PREFS);
    expect(Object.keys(result)).toEqual(PREFS_KEYS.filter((k) => k !== 'buttonHide' && k !== 'betaIcons'));
  });

  it('keeps the definition order and drops unknown keys', () => {
    const input = { ps_losslessColors: true, unknown: 1, buttonHide: ['x'], betaIcons: {}, hyperButton: 'SPLIT' };
    expect(Object.keys(Prefs.parse(input))).toEqual(PREFS_KEYS);
  });

  it.each([
    ['hyperButton in lower case', { hyperButton: 'split' }, { hyperButton: 'MERGE' }],
    ['hyperButton a number', { hyperButton: 3 }, { hyperButton: 'MERGE' }],
    ['hyperButton null', { hyperButton: null }, { hyperButton: 'MERGE' }],
    ['hyperButton SINGLE', { hyperButton: 'SINGLE' }, { hyperButton: 'SINGLE' }],
    ['ae_relativePath a number', { ae_relativePath: 5 }, { ae_relativePath: './Trelmora' }],
    ['ae_relativePath null', { ae_relativePath: null }, { ae_relativePath: './Trelmora' }],
    ['ae_relativePath empty', { ae_relativePath: '' }, { ae_relativePath: '' }],
    ['betaIcons without ILST', { betaIcons: { AEFT: '120' } }, { betaIcons: { AEFT: '120', ILST: '100' } }],
    ['buttonHide given', { buttonHide: ['AEFT-ILST-swatches'] }, { buttonHide: ['AEFT-ILST-swatches'] }],
    ['imageExport_scale a number', { imageExport_scale: 0.5 }, { imageExport_scale: 0.5 }],
  ])('%s', (_, input, expected) => {
    expect(Prefs.parse(input)).toEqual({ ...DEFAULT_PREFS, ...expected });
  });

  it.each([
    ['imageExport_scale as text', { imageExport_scale: '2' }],
    ['imageExport_scale NaN', { imageExport_scale: NaN }],
    ['a boolean as text', { app_launchInBg: 'true' }],
    ['a boolean null', { app_autoInstallCep: null }],
    ['a boolean as number', { ae_appSwitch: 1 }],
    ['app_latestVersion null', { app_latestVersion: null }],
    ['buttonHide with a number', { buttonHide: ['a', 1] }],
    ['buttonHide not a list', { buttonHide: 'a' }],
    ['betaIcons with a number', { betaIcons: { AEFT: 100 } }],
    ['not an object', ['a']],
    ['null', null],
  ])('fails on %s', (_, input) => {
    expect(Prefs.safeParse(input).success).toBe(false);
  });
});

describe('initialPrefs', () => {
  it('holds the keys the page reads, plus betaIcons', () => {
    expect(initialPrefs).toEqual({
      app_autoInstallCep: true,
      app_autoInstallFigma: true,
      app_launchInBg: false,
      app_latestVersion: '0.0.0',
      buttonHide: ['AEFT-ILST-swatches', 'AEFT-ILST-guides'],
      betaIcons: { AEFT: '100', ILST: '100' },
    });
  });

  it('is copied deeply: changing a copy leaves the constant alone', () => {
    const copy = copyOfInitialPrefs();
    copy.buttonHide.push('x');
    copy.betaIcons.AEFT = '1';
    expect(initialPrefs.buttonHide).toEqual(['AEFT-ILST-swatches', 'AEFT-ILST-guides']);
    expect(initialPrefs.betaIcons.AEFT).toBe('100');
  });
});

describe('FeatureFlags', () => {
  const allTrue = Object.fromEntries(FLAG_NAMES.map((n) => [n, true]));

  it.each([
    ['an empty record gives 18 flags off', {}, Object.fromEntries(FLAG_NAMES.map((n) => [n, false]))],
    ['all on stay on', allTrue, allTrue],
    ['an extra key is dropped', { ...allTrue, extra: true }, allTrue],
  ])('%s', (_, input, expected) => {
    const result = FeatureFlags.parse(input);
    expect(result).toEqual(expected);
    expect(Object.keys(result)).toEqual(FLAG_NAMES);
  });

  it.each([[{ ps_hostConnect: 'true' }], [{ layerRasterize: null }], [{ font_axis: 1 }]])('fails on %j', (input) => {
    expect(FeatureFlags.safeParse(input).success).toBe(false);
  });

  it('starts all off and becomes all on, in the same order', () => {
    expect(Object.entries(firstFeatures())).toEqual(FLAG_NAMES.map((n) => [n, false]));
    expect(Object.entries(fullFeatures())).toEqual(FLAG_NAMES.map((n) => [n, true]));
  });
});

describe('ReleaseFeed', () => {
  it('the empty feed has three empty lists and betaIcons null, in that order', () => {
    const feed = emptyFeed();
    expect(feed).toEqual({ releases: [], news: [], betaNews: [], betaIcons: null });
    expect(Object.keys(feed)).toEqual(['releases', 'news', 'betaNews', 'betaIcons']);
  });

  it.each([
    ['the empty input without betaIcons', { news: [], releases: [], betaNews: [] }],
    ['a release without date', { betaIcons: null, releases: [{ version: '1.0.0' }] }],
    ['news without body', { betaIcons: null, news: [{ date: 'd' }] }],
    ['betaIcons with a text', { betaIcons: { AEFT: '100' } }],
  ])('fails on %s', (_, input) => {
    expect(ReleaseFeed.safeParse(input).success).toBe(false);
  });

  it('fills the defaults of releases and news entries', () => {
    const feed = ReleaseFeed.parse({
      betaIcons: { AEFT: 120 },
      releases: [{ version: '2.7.3', date: '2025-01-01', new: true }],
      news: [{ date: 'd', body: 'b' }],
    });
    expect(feed).toEqual({
      releases: [{ version: '2.7.3', date: '2025-01-01', title: '', body: '', url: '', new: true }],
      news: [{ date: 'd', title: '', body: 'b' }],
      betaNews: [],
      betaIcons: { AEFT: 120 },
    });
  });
});

describe('ActionMessage', () => {
  const base = { fromApp: 'VESPRA', fromId: 'VESPRA' };

  it('takes the 25 func values in their order, as func and as callback', () => {
    expect(FUNCS).toEqual(FUNC_VALUES);
    for (const func of FUNC_VALUES)
      expect(ActionMessage.parse({ ...base, func, callback: func })).toMatchObject({ func, callback: func });
  });

  it.each([
    [
      "the page's CEP_REFRESH",
      { ...base, func: 'CEP_REFRESH' },
      { ...base, func: 'CEP_REFRESH', assetPath: '', version: '' },
    ],
    [
      'extra fields are dropped',
      { ...base, func: 'OPEN_LINK', url: 'https://x' },
      { ...base, func: 'OPEN_LINK', assetPath: '', version: '' },
    ],
    [
      'options may be empty',
      { ...base, func: 'LAYERS_PUSH', options: '' },
      { ...base, func: 'LAYERS_PUSH', options: '', assetPath: '', version: '' },
    ],
  ])('%s', (_, input, expected) => {
    expect(ActionMessage.parse(input)).toEqual(expected);
  });

  it.each([
    ['a func in lower case', { ...base, func: 'cep_refresh' }],
    ['an unknown func', { ...base, func: 'NOPE' }],
    ['no func', { ...base }],
    ['no fromApp', { fromId: 'x', func: 'CEP_REFRESH' }],
    ['an unknown callback', { ...base, func: 'CEP_REFRESH', callback: 'X' }],
    ['an unknown option', { ...base, func: 'LAYERS_PUSH', options: 'merge' }],
    ['image data without base64', { ...base, func: 'LAYERS_PUSH_IMAGES', imageData: [{ name: 'a', ext: 'png' }] }],
  ])('fails on %s', (_, input) => {
    expect(ActionMessage.safeParse(input).success).toBe(false);
  });

  it('an envelope needs a receiver', () => {
    expect(ActionEnvelope.safeParse({ data: { ...base, func: 'CEP_REFRESH' } }).success).toBe(false);
    expect(ActionEnvelope.parse({ to: 'ALL', data: { ...base, func: 'CEP_REFRESH' } }).to).toBe('ALL');
  });
});
