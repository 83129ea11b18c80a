// When the web view's process ends, the program loads the page again with the mark "restored" in
// its address (app://localhost/index.html?restored). Such a load runs the whole start-up but
// leaves the window as the user has it: it does not hide it for a start in the background.

export const RESTORED_MARK = 'restored';

/**
 * Whether this load of the page is the program's own after its web process ended. The mark is
 * taken off the address, so that a later reload of the page (the Retry button) is a plain one.
 * @param {{ location?: Location, history?: History }} [where] the page's location and history
 */
export function takeRestoredMark({ location = globalThis.location, history = globalThis.history } = {}) {
  if (!location) return false;
  const url = new URL(location.href);
  if (!url.searchParams.has(RESTORED_MARK)) return false;
  url.searchParams.delete(RESTORED_MARK);
  // The router's own entry of the history stays as it is; only the address changes.
  history?.replaceState(history.state, '', url.pathname + url.search + url.hash);
  return true;
}
