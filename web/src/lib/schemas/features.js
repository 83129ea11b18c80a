// Feature flags: what the page offers. They start all off and are all on once the page joins the relay.
import * as z from 'zod/mini';

export const FEATURE_NAMES = /** @type {const} */ ([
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
]);

export const FeatureFlags = z.object(
  /** @type {Record<(typeof FEATURE_NAMES)[number], z.ZodMiniDefault<z.ZodMiniBoolean>>} */ (
    Object.fromEntries(FEATURE_NAMES.map((name) => [name, z._default(z.boolean(), false)]))
  ),
);

/** @typedef {z.infer<typeof FeatureFlags>} Features */

/** The first flags: every one off. */
export const firstFeatures = () => FeatureFlags.parse({});

/** Every flag on. */
export const fullFeatures = () =>
  /** @type {Features} */ (Object.fromEntries(FEATURE_NAMES.map((name) => [name, true])));
