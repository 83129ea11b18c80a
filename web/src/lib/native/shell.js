// The shell service's open: only mailto:, tel:, http:// and https:// addresses are opened.
import { invoke } from './bridge.js';

export const open = (url) => invoke('plugin:shell|open', { path: url });
