// Actions: what travels through the relay between the host plug-ins and the page.
import * as z from 'zod/mini';
import { FeatureFlags } from './features.js';
import { Prefs } from './prefs.js';

/** Every `func` value, compared exactly and case-sensitively. */
export const FUNCS = /** @type {const} */ ([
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
]);

const Func = z.enum(FUNCS);
// The host plug-ins' layer interchange records: carried untouched.
const InterchangeRecord = z.record(z.string(), z.unknown());

export const ActionMessage = z.object({
  fromApp: z.string(),
  fromId: z.string(),
  func: Func,
  callback: z.optional(Func),
  callbackTo: z.optional(z.string()),
  layers: z.optional(z.array(InterchangeRecord)),
  swatches: z.optional(z.array(InterchangeRecord)),
  artboard: z.optional(InterchangeRecord),
  imageData: z.optional(
    z.array(z.object({ name: z.string(), ext: z.string(), base64: z.string(), subFolder: z.optional(z.string()) })),
  ),
  options: z.optional(z.enum(['MERGE', 'SPLIT', 'SINGLE', 'UPDATE', ''])),
  assetPath: z._default(z.string(), ''),
  prefs: z.optional(Prefs),
  features: z.optional(FeatureFlags),
  version: z._default(z.string(), ''),
  string: z.optional(z.string()),
});

/** An action as sent: to a host name or "ALL"; the relay client adds `type` "action". */
export const ActionEnvelope = z.object({ to: z.string(), data: ActionMessage });
