// Files of the page in the program's configuration folder, beside prefs.json.
import { exists, mkdir, readTextFile, writeTextFile } from '$lib/native/fs.js';
import { join, programConfigDir } from '$lib/native/path.js';

const folder = programConfigDir;

/** The text of the file `name`; rejects when it is missing or cannot be read. */
export async function readConfigFile(name) {
  return readTextFile(await join(await folder(), name));
}

/** The bytes written for `value`: JSON indented by three spaces, no final line break. */
export const configFileText = (value) => JSON.stringify(value, null, 3);

/**
 * Writes `value` to the file `name`, making the folder first when it is missing. Callers do not
 * wait for it; it reports nothing and never rejects.
 */
export async function writeConfigFile(name, value) {
  try {
    const dir = await folder();
    if (!(await exists(dir))) await mkdir(dir, { recursive: true });
    await writeTextFile(await join(dir, name), configFileText(value));
  } catch {
    // a failed cache write changes nothing on screen
  }
}
