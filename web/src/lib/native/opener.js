// The opener: folders and addresses handed to the system's default application.
import { invoke } from './bridge.js';

export const openPath = (path) => invoke('plugin:opener|open_path', { path });
export const openUrl = (url) => invoke('plugin:opener|open_url', { url });
