// Addresses of the maker's sites that the page links to.
export const MAKER_SITE = 'https://quillmere.com';
export const HELP_URL = `${MAKER_SITE}/trelmora/help`;
