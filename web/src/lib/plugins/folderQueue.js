// One operation at a time per plug-in folder: an operation asked for while another runs on the same
// folder waits for it (and for those queued before it), then runs. A failure of one does not stop
// the next.

const tails = new Map();

/**
 * Runs `operation` once every earlier operation on `key` has ended; answers its outcome.
 * @template T
 * @param {string} key
 * @param {() => Promise<T>} operation
 * @returns {Promise<T>}
 */
export function exclusive(key, operation) {
  const before = tails.get(key) ?? Promise.resolve();
  const run = before.then(() => operation());
  const tail = run.then(
    () => {},
    () => {},
  );
  tails.set(key, tail);
  tail.then(() => {
    if (tails.get(key) === tail) tails.delete(key);
  });
  return run;
}
