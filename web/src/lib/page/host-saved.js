// Keeps the page's preferences copy current with what hosts save through the relay.
//
// The relay attaches the preferences as they are in the file to every "hosts-update" and every
// routed action. A key whose value there differs from the last value the page knows to be in the
// file was saved by a host: it is taken into the page's copy, so a later save of the page does not
// write the older value back. Keys the page has changed but not yet saved keep the page's value,
// since the file still holds the value the page knew.

const same = (/** @type {unknown} */ a, /** @type {unknown} */ b) => JSON.stringify(a) === JSON.stringify(b);

export class HostSavedPrefs {
  /** @type {Record<string, unknown>} the record the page last knew to be in the file */
  #known = {};

  /**
   * The page read or saved `record`: that is what the file holds now.
   * @param {Record<string, unknown>} record
   */
  known(record) {
    this.#known = structuredClone(record);
  }

  /**
   * Takes into `prefs`, in place, every key of the file's `record` that differs from the last known
   * file value. Answers the keys taken. Anything but a record is ignored.
   * @param {Record<string, any>} prefs
   * @param {unknown} record
   * @returns {string[]}
   */
  take(prefs, record) {
    if (!record || typeof record !== 'object' || Array.isArray(record)) return [];
    const taken = [];
    for (const [key, value] of Object.entries(record)) {
      if (same(value, this.#known[key])) continue;
      this.#known[key] = structuredClone(value);
      if (same(value, prefs[key])) continue;
      prefs[key] = structuredClone(value);
      taken.push(key);
    }
    return taken;
  }
}
