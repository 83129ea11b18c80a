// The app service: the program's name and version from its compiled configuration.
import { invoke } from './bridge.js';

export const getVersion = () => invoke('plugin:app|version');
export const getName = () => invoke('plugin:app|name');
