// Addresses the Setup view links to: the maker's link service and web site.
const LINKS = 'https://go.quillmere.com';
const SITE = 'https://quillmere.com';

export const link = (path) => `${LINKS}${path}`;
export const site = (path) => `${SITE}${path}`;
