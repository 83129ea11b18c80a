// The addresses of the maker's sites that the page uses: its web site, its link service and the
// release feed on its developer site. The developer site's host is set when the page is built
// (config/CMakeLists.txt: TRELMORA_FEED_HOST); development builds get a placeholder that nothing
// answers.
const DOMAIN = 'quillmere.com';
const feedHost = typeof __TRELMORA_FEED_HOST__ === 'string' ? __TRELMORA_FEED_HOST__ : 'developer.example.invalid';

/** An address on the maker's web site; `path` starts with "/". */
export const site = (/** @type {string} */ path) => `https://${DOMAIN}${path}`;
/** An address of the maker's link service, which forwards to the page named by `path`. */
export const link = (/** @type {string} */ path) => `https://go.${DOMAIN}${path}`;

export const HELP_URL = site('/trelmora/help');
export const FEED_URL = `https://${feedHost}/pellicott/index.json`;
