// The page's definition of the preferences record and its initial copy of it.
import { z } from 'zod';

const HYPER_BUTTON = /** @type {const} */ (['MERGE', 'SPLIT', 'SINGLE']);

/** The preferences record: the program's keys in its order, with `betaIcons` of the page's own. */
export const Prefs = z.object({
  ae_useZelvikSwatches: z.boolean().default(false),
  ai_detectParametricShapes: z.boolean().default(true),
  hyperButton: z.enum(HYPER_BUTTON).catch('MERGE'),
  ae_appSwitch: z.boolean().default(true),
  ae_collapseTransformPrecomps: z.boolean().default(false),
  ae_scaleToCompWidth: z.boolean().default(false),
  ai_perCharacterStyle: z.boolean().default(true),
  figma_precompFrames: z.boolean().default(false),
  app_autoInstallCep: z.boolean().default(true),
  app_autoInstallFigma: z.boolean().default(true),
  app_launchInBg: z.boolean().default(false),
  app_latestVersion: z.string().default(''),
  buttonHide: z.array(z.string()).optional(),
  betaIcons: z.object({ AEFT: z.string().default('100'), ILST: z.string().default('100') }).optional(),
  ae_relativeExport: z.boolean().default(true),
  ae_relativePath: z.string().catch('./Trelmora'),
  ae_addHiddenFillStroke: z.boolean().default(true),
  imageExport_scale: z.number().default(2),
  ps_losslessColors: z.boolean().default(false),
});

/**
 * The page's preferences before the program's record arrives: the keys the page reads, plus
 * `betaIcons`. A constant: work on `copyOfInitialPrefs()`.
 * @type {Readonly<Record<string, any>>}
 */
export const initialPrefs = Object.freeze({
  app_autoInstallCep: true,
  app_autoInstallFigma: true,
  app_launchInBg: false,
  app_latestVersion: '0.0.0',
  buttonHide: Object.freeze(['AEFT-ILST-swatches', 'AEFT-ILST-guides']),
  betaIcons: Object.freeze({ AEFT: '100', ILST: '100' }),
});

/** A deep, writable copy of `initialPrefs`. */
export const copyOfInitialPrefs = () => structuredClone(/** @type {Record<string, any>} */ (initialPrefs));
