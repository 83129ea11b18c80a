// Keeps the page's preferences copy current with what hosts save through the relay.
//
// The relay attaches the preferences to every "hosts-update" and every routed action, as it read
// them when it composed the frame. Those frames and the answers of the page's own saves come by two
// channels that are not ordered with each other: a frame composed before the page's save was
// written can arrive after its answer. So a frame's record is only a sign that the file may have
// changed; the file itself is then read with `read`, and what it holds is taken:
//
// - A key whose value in the file differs from the last value the page knows to be in the file
//   was saved by a host: it is taken into the page's copy, so a later save of the page does not
//   write the older value back. Keys the page has changed but not yet saved keep the page's value,
//   since the file still holds the value the page knew.
// - One read at a time; signs that come while one runs, or while a save of the page is answered,
//   make one more read once it has ended.
// - A read runs only while no save of the page is waiting for its answer, and a read during which
//   a save began is thrown away and made again after that save's answer. A read taken is therefore
//   always made after the answer of every save the page began before it: it returns the page's
//   last saved record or a newer one, never an older one.
// - A sign that holds nothing but what the page knows to be in the file, at a time when no read
//   or save is under way, needs no read: any later change of the file brings a sign of its own.
// - A failed read takes nothing; the next sign reads again.
//
// Every method answers at once on the caller's turn; the reads run in the background.

const same = (/** @type {unknown} */ a, /** @type {unknown} */ b) => JSON.stringify(a) === JSON.stringify(b);
/** @returns {v is Record<string, unknown>} */
const isRecord = (/** @type {unknown} */ v) => !!v && typeof v === 'object' && !Array.isArray(v);

export class HostSavedPrefs {
  /** @type {Record<string, unknown>} the record the page last knew to be in the file */
  #known = {};
  /** @type {() => Promise<unknown>} */
  #read;
  /** @type {() => Record<string, any>} */
  #copy;
  #savesBegun = 0;
  #savesOpen = 0;
  #reading = false;
  #readAgain = false;

  /**
   * @param {{ read: () => Promise<unknown>, copy: () => Record<string, any> }} parts
   *   `read` reads the file's record (the program's `get_prefs`); `copy` gives the page's copy of
   *   the preferences, which the keys are taken into, in place
   */
  constructor({ read, copy }) {
    this.#read = read;
    this.#copy = copy;
  }

  /**
   * The page read `record` from the file: that is what the file holds now.
   * @param {Record<string, unknown>} record
   */
  known(record) {
    this.#known = structuredClone(record);
  }

  /**
   * A frame from the relay carried `record`, the file as the relay read it. Anything but a record
   * (a frame without preferences) is no sign.
   * @param {unknown} record
   */
  sign(record) {
    if (!isRecord(record)) return;
    const idle = !this.#reading && this.#savesOpen === 0;
    if (idle && Object.entries(record).every(([key, value]) => same(value, this.#known[key]))) return;
    this.#readAgain = true;
    this.#readNext();
  }

  /**
   * Runs the page's save of `record` with `write` (the program's `save_prefs`); on success the file
   * holds `record`, or a newer one. Answers whether the save succeeded.
   * @param {Record<string, unknown>} record
   * @param {() => Promise<unknown>} write
   */
  async save(record, write) {
    this.#savesBegun += 1;
    this.#savesOpen += 1;
    try {
      await write();
      this.known(record);
      return true;
    } catch {
      return false;
    } finally {
      this.#savesOpen -= 1;
      this.#readNext();
    }
  }

  async #readNext() {
    if (this.#reading || !this.#readAgain || this.#savesOpen > 0) return;
    this.#readAgain = false;
    this.#reading = true;
    const begun = this.#savesBegun;
    let record;
    try {
      record = await this.#read();
    } catch (error) {
      console.error(error);
    }
    this.#reading = false;
    if (begun !== this.#savesBegun) this.#readAgain = true;
    else this.#take(record);
    this.#readNext();
  }

  /** Takes into the page's copy every key of the file's `record` that differs from the known one. */
  #take(/** @type {unknown} */ record) {
    if (!isRecord(record)) return;
    const prefs = this.#copy();
    for (const [key, value] of Object.entries(record)) {
      if (same(value, this.#known[key])) continue;
      this.#known[key] = structuredClone(value);
      if (!same(value, prefs[key])) prefs[key] = structuredClone(value);
    }
  }
}
