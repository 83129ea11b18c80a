// The window's start page is "index.html": the router treats it as the root route.
/** @type {import('@sveltejs/kit').Reroute} */
export function reroute({ url }) {
  if (url.pathname === '/index.html') return '/';
}
