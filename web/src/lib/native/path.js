// The path service: the user's and the program's folders, joining and resolving paths.
import { invoke } from './bridge.js';

const dir = (directory) => invoke('plugin:path|resolve_directory', { directory });

/** The roaming configuration folder (the base of Quillmere/Trelmora/Config). */
export const configDir = () => dir('config');
/**
 * The program's own configuration folder, Quillmere/Trelmora/Config under the roaming
 * configuration folder: it holds prefs.json, and the page keeps its files there too (one folder
 * also where names are case-sensitive).
 */
export const programConfigDir = async () => join(await configDir(), 'Quillmere', 'Trelmora', 'Config');
export const documentDir = () => dir('document');
export const homeDir = () => dir('home');
/** The folder of the program's resources (its sub-folder plugins holds the packages). */
export const resourceDir = () => dir('resource');
/** The program's own log folder. */
export const appLogDir = () => dir('appLog');
export const appConfigDir = () => dir('appConfig');
export const appDataDir = () => dir('appData');
export const appLocalDataDir = () => dir('appLocalData');

/** @param {...string} paths */
export const join = (...paths) => invoke('plugin:path|join', { paths });
/** @param {...string} paths */
export const resolve = (...paths) => invoke('plugin:path|resolve', { paths });

/** The preferences file as the program keeps it, prefs.json in the program's configuration folder. */
export const prefsFile = async () => join(await programConfigDir(), 'prefs.json');
