// Values that the page's build puts in place (vite.config.js, `define`).

/** The host of the maker's developer site that serves the release feed. */
declare const __TRELMORA_FEED_HOST__: string;
