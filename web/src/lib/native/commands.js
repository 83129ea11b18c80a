// The program's own commands.
import { invoke } from './bridge.js';

export const getPrefs = () => invoke('get_prefs');
export const savePrefs = (prefs) => invoke('save_prefs', { prefs });
export const startServer = () => invoke('start_server');
export const switchTrayIcon = (iconName) => invoke('switch_tray_icon', { iconName });
/** @param {'install' | 'remove' | 'list'} action */
export const callUpia = (action) => invoke('call_upia', { action });
