// The file-system service, within the program's file scopes. Errors are texts: "forbidden path: {}"
// outside the scopes, the operating system's message otherwise.
import { invoke } from './bridge.js';

/** @returns {Promise<boolean>} */
export const exists = (path) => invoke('plugin:fs|exists', { path });
export const mkdir = (path, { recursive = false } = {}) => invoke('plugin:fs|mkdir', { path, recursive });
/** @returns {Promise<{ name: string, isDirectory: boolean, isFile: boolean, isSymlink: boolean }[]>} */
export const readDir = (path) => invoke('plugin:fs|read_dir', { path });
/** @returns {Promise<Uint8Array>} */
export const readFile = (path) => invoke('plugin:fs|read_file', { path }, { binary: true });
/** @returns {Promise<string>} */
export const readTextFile = (path) => invoke('plugin:fs|read_text_file', { path });
/** @param {Uint8Array} data */
export const writeFile = (path, data) => invoke('plugin:fs|write_file', { path }, { body: data });
/** @param {string} data */
export const writeTextFile = (path, data) => invoke('plugin:fs|write_text_file', { path, data });
export const remove = (path, { recursive = false } = {}) => invoke('plugin:fs|remove', { path, recursive });
/** Gives `oldPath` (a link itself) the name `newPath` in one step; a folder only replaces an empty one. */
export const rename = (oldPath, newPath) => invoke('plugin:fs|rename', { oldPath, newPath });
