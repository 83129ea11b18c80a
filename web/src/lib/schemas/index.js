// The records the page holds and exchanges. The page validates only its first feature flags and
// the empty release feed; everything else it reads as it comes and guards the keys it needs.
export { Prefs, initialPrefs, copyOfInitialPrefs } from './prefs.js';
export { FEATURE_NAMES, FeatureFlags, firstFeatures, fullFeatures } from './features.js';
export { ReleaseFeed, emptyFeed } from './release-feed.js';
export { FUNCS, ActionMessage, ActionEnvelope } from './action.js';
