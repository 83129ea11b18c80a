// Debian's Chromium as the page's browser tests start it: headless, without the sandbox (the tests
// may run as root) and without the browser's own network traffic.
export const CHROMIUM = '/usr/bin/chromium';

export const CHROMIUM_ARGS = Object.freeze([
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--no-first-run',
  '--disable-sync',
]);
