// The Photoshop plug-in through Adobe's installer agent: the call with its log records, and the
// reading of the agent's list.
import { callUpia as invokeUpia } from '../native/commands.js';
import { info } from '../native/log.js';
import { failureText } from './failure.js';

/** The name under which the agent lists the installed plug-in. */
export const UXP_NAME = 'Trelmora 2';

/**
 * Runs the agent with "install", "remove" or "list"; answers its output or fails with the
 * command's error text. Log records: "UPIA {} called", then "UPIA {} executed successfully: {}"
 * or "UPIA {} failed: {}".
 * @param {'install' | 'remove' | 'list'} action
 * @returns {Promise<string>}
 */
export async function callUpia(action) {
  info(`UPIA ${action} called`);
  try {
    const output = await invokeUpia(action);
    info(`UPIA ${action} executed successfully: ${output}`);
    return output;
  } catch (error) {
    info(`UPIA ${action} failed: ${failureText(error)}`);
    throw error;
  }
}

const GROUP = /^(\d+) extensions? installed for (.+) \(ver ([^)]+)\)$/;

/**
 * Reads the agent's list output: the version of the enabled extension named "Trelmora 2" (any
 * letter case) in any application's group, the last such line winning.
 * @param {string} output
 * @returns {{ installed: boolean, version?: string }}
 */
export function parseUpiaList(output) {
  let grouped = false;
  let version;
  for (const raw of String(output).trim().split('\n')) {
    const line = raw.trim();
    if (line === '') continue;
    if (GROUP.test(line)) {
      grouped = true;
      continue;
    }
    if (!grouped || !line.includes('Enabled')) continue;
    if (['Status', '=========', 'Extension Name'].some((word) => line.includes(word))) continue;
    const parts = line.split(/\s{2,}/);
    if (parts.length >= 3 && parts[1].toLowerCase() === UXP_NAME.toLowerCase()) version = parts[2];
  }
  return version === undefined ? { installed: false } : { installed: true, version };
}

/**
 * Lists the agent's extensions and answers {installed, version, error}; never fails. A failed call
 * answers `installed` false and its error text ("unknown error" when empty).
 */
export async function UpiaListParser() {
  try {
    return parseUpiaList(await callUpia('list'));
  } catch (error) {
    console.error('error getting UXP version', error);
    return { installed: false, error: failureText(error) || 'unknown error' };
  }
}
