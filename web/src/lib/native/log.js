// The log service: records that reach the program's log file. The page waits for nothing.
//
// The program's log keeps at most MAX_RECORD_BYTES of a message (in UTF-8) and marks the cut. A
// longer message is cut here already, mark included, so that the bridge never carries what the
// log would drop (a host list of long names is megabytes, on every update).
import { invoke } from './bridge.js';

const LEVELS = { trace: 1, debug: 2, info: 3, warn: 4, error: 5 };
export const MAX_RECORD_BYTES = 16 * 1024;
const encoder = new TextEncoder();
const beyondAscii = /[\u0080-\uffff]/;

/** The length of `text` in UTF-8 (a lone surrogate counts as the 3 bytes of its replacement). */
function utf8Length(/** @type {string} */ text) {
  let bytes = text.length;
  if (!beyondAscii.test(text)) return bytes;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) continue;
    if (unit < 0x800) bytes += 1;
    else if (unit < 0xdc00 && unit >= 0xd800 && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      bytes += 2; // a pair: two units, four bytes
      i++;
    } else bytes += 2;
  }
  return bytes;
}

/**
 * The message as the log keeps it: whole, or cut at a character boundary and followed by
 * " [... record cut, {N} bytes in all]", all of it within MAX_RECORD_BYTES.
 * @param {string} message
 */
export function boundedRecord(message) {
  if (message.length * 3 <= MAX_RECORD_BYTES) return message; // no character takes more
  const total = utf8Length(message);
  if (total <= MAX_RECORD_BYTES) return message;
  const mark = ` [... record cut, ${total} bytes in all]`;
  const { read = 0 } = encoder.encodeInto(message, new Uint8Array(MAX_RECORD_BYTES - mark.length));
  return message.slice(0, read) + mark;
}

function record(level, message) {
  invoke('plugin:log|log', { level: LEVELS[level], message: boundedRecord(String(message)) }).catch(() => {});
}

export const info = (message) => record('info', message);
export const warn = (message) => record('warn', message);
export const error = (message) => record('error', message);
