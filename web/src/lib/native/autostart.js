// Start at log-in: the program started with "--autostarted" "--silent" when the user logs in.
import { invoke } from './bridge.js';

/** @returns {Promise<boolean>} */
export const isEnabled = () => invoke('plugin:autostart|is_enabled');
export const enable = () => invoke('plugin:autostart|enable');
export const disable = () => invoke('plugin:autostart|disable');
