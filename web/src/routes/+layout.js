// Rendered in the web view only: no server rendering, no prerendered pages.
export const ssr = false;
export const prerender = false;
