// The maker's sites, set when the page is built (config/CMakeLists.txt: TRELMORA_FEED_HOST and
// TRELMORA_LINK_HOST). Development builds get placeholders that nothing answers.
/* global __TRELMORA_FEED_HOST__, __TRELMORA_LINK_HOST__ */
const feedHost = typeof __TRELMORA_FEED_HOST__ === 'string' ? __TRELMORA_FEED_HOST__ : 'developer.example.invalid';
const linkHost = typeof __TRELMORA_LINK_HOST__ === 'string' ? __TRELMORA_LINK_HOST__ : 'links.example.invalid';

/** The release feed on the maker's developer site. */
export const FEED_URL = `https://${feedHost}/pellicott/index.json`;
/** An address of the maker's link service by its path ("/blog"). */
export const linkAddress = (path) => `https://${linkHost}${path}`;
