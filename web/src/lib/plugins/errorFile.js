// Error files: one JSON object per failure of a plug-in operation, in Quillmere/Trelmora/logs under
// the roaming configuration folder, named by the local date and time.
import dayjs from 'dayjs';
import { getVersion } from '../native/app.js';
import { mkdir, writeTextFile } from '../native/fs.js';
import { openPath } from '../native/opener.js';
import { configDir, join } from '../native/path.js';
import { failureStack, failureText } from './failure.js';

/** "YYYY-MM-DD_HH-mm-ss_error.log" from the local date and time, 24-hour clock. */
export const errorFileName = (date = new Date()) => `${dayjs(date).format('YYYY-MM-DD_HH-mm-ss')}_error.log`;

/**
 * The file's text: {version, stack, error} indented by two spaces, without a final line break;
 * `stack` only when the failure carries one.
 */
export function errorFileBody(version, failure) {
  const stack = failureStack(failure);
  const record =
    stack === undefined ? { version, error: failureText(failure) } : { version, stack, error: failureText(failure) };
  return JSON.stringify(record, null, 2);
}

/** The full path of the folder that holds the error files. */
export const errorFolder = async () => join(await configDir(), 'Quillmere', 'Trelmora', 'logs');

/**
 * Writes an error file for the failure and, when asked, opens its folder in the file browser.
 * Answers the folder's full path without waiting for the write or the opening, whose failures are
 * not reported. Never fails: when the folder cannot be resolved or made, the failure goes to the
 * developer console and the answer is the folder's path as far as known ("" when unknown).
 * @param {unknown} failure
 * @param {boolean} openFolder
 * @returns {Promise<string>}
 */
export async function writeErrorFile(failure, openFolder) {
  let folder = '';
  try {
    folder = await errorFolder();
    await mkdir(folder, { recursive: true });
    const file = await join(folder, errorFileName());
    const body = errorFileBody(await getVersion(), failure);
    writeTextFile(file, body).catch(() => {});
    if (openFolder) openPath(folder).catch(() => {});
  } catch (error) {
    console.error('error writing error file', error, failure);
  }
  return folder;
}
