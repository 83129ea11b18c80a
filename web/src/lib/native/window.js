// The window service, for the page's own window.
import { invoke, listen } from './bridge.js';

export const setResizable = (value) => invoke('plugin:window|set_resizable', { value });
export const show = () => invoke('plugin:window|show');
export const hide = () => invoke('plugin:window|hide');
/** @returns {Promise<'dark' | 'light' | null>} */
export const theme = () => invoke('plugin:window|theme');
export const startDragging = () => invoke('plugin:window|start_dragging');
export const toggleMaximize = () => invoke('plugin:window|internal_toggle_maximize');

/** The event the program sends with "dark" or "light" when the system theme changes. */
export const THEME_CHANGED = 'trelmora://theme-changed';

/**
 * Calls `handler` with "dark" or "light" whenever the theme changes: the program's event, and the
 * page's own media query, which is the reliable signal in some web views.
 * @returns {Promise<() => void>}
 */
export async function onThemeChanged(handler) {
  const stopEvent = await listen(THEME_CHANGED, (payload) => handler(payload));
  const query = globalThis.matchMedia?.('(prefers-color-scheme: dark)');
  const onChange = (e) => handler(e.matches ? 'dark' : 'light');
  query?.addEventListener?.('change', onChange);
  return () => {
    stopEvent();
    query?.removeEventListener?.('change', onChange);
  };
}
