// The page's definition of the preferences record and its initial copy of it.
import * as z from 'zod/mini';

const HYPER_BUTTON = /** @type {const} */ (['MERGE', 'SPLIT', 'SINGLE']);

/** The preferences record: the program's keys in its order, with `betaIcons` of the page's own. */
export const Prefs = z.object({
  ae_useZelvikSwatches: z._default(z.boolean(), false),
  ai_detectParametricShapes: z._default(z.boolean(), true),
  hyperButton: z.catch(z.enum(HYPER_BUTTON), 'MERGE'),
  ae_appSwitch: z._default(z.boolean(), true),
  ae_collapseTransformPrecomps: z._default(z.boolean(), false),
  ae_scaleToCompWidth: z._default(z.boolean(), false),
  ai_perCharacterStyle: z._default(z.boolean(), true),
  figma_precompFrames: z._default(z.boolean(), false),
  app_autoInstallCep: z._default(z.boolean(), true),
  app_autoInstallFigma: z._default(z.boolean(), true),
  app_launchInBg: z._default(z.boolean(), false),
  app_latestVersion: z._default(z.string(), ''),
  buttonHide: z.optional(z.array(z.string())),
  betaIcons: z.optional(z.object({ AEFT: z._default(z.string(), '100'), ILST: z._default(z.string(), '100') })),
  ae_relativeExport: z._default(z.boolean(), true),
  ae_relativePath: z.catch(z.string(), './Trelmora'),
  ae_addHiddenFillStroke: z._default(z.boolean(), true),
  imageExport_scale: z._default(z.number(), 2),
  ps_losslessColors: z._default(z.boolean(), false),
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
