// The log service: records that reach the program's log file. The page waits for nothing.
import { invoke } from './bridge.js';

const LEVELS = { trace: 1, debug: 2, info: 3, warn: 4, error: 5 };

function record(level, message) {
  invoke('plugin:log|log', { level: LEVELS[level], message: String(message) }).catch(() => {});
}

export const info = (message) => record('info', message);
export const warn = (message) => record('warn', message);
export const error = (message) => record('error', message);
