// The release feed on the maker's developer site, whose host is set when the page is built
// (config/CMakeLists.txt: TRELMORA_FEED_HOST). Development builds get a placeholder that nothing
// answers.
const feedHost = typeof __TRELMORA_FEED_HOST__ === 'string' ? __TRELMORA_FEED_HOST__ : 'developer.example.invalid';

export const FEED_URL = `https://${feedHost}/pellicott/index.json`;
