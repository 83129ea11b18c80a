// The relay's host list as the page shows it.

/**
 * @typedef {{ id: string, hostName: string }} HostItem
 * @typedef {HostItem & { app: string, name: string }} HostEntry
 */

const collator = new Intl.Collator();

/**
 * The host entries of a relay host list: without the own name and names ending in "-UI"
 * (case-sensitive), the first item of each name only, each with `app` (the name up to its first
 * "-") and `name` (the rest; both the whole name when it has no "-"), sorted by `app` with the
 * locale's comparison; the sort is stable, so hosts of one application keep the relay's order.
 * Items that are not records with a text `hostName` are left out.
 * @param {unknown} hostList
 * @param {string} ownName
 * @returns {HostEntry[]}
 */
export function parseHostList(hostList, ownName) {
  if (!Array.isArray(hostList)) return [];
  const seen = new Set();
  /** @type {HostEntry[]} */
  const entries = [];
  for (const item of hostList) {
    const hostName = item?.hostName;
    if (typeof hostName !== 'string' || hostName === ownName || hostName.endsWith('-UI')) continue;
    if (seen.has(hostName)) continue;
    seen.add(hostName);
    const dash = hostName.indexOf('-');
    const app = dash < 0 ? hostName : hostName.slice(0, dash);
    const name = dash < 0 ? hostName : hostName.slice(dash + 1);
    entries.push({ id: item.id, hostName, app, name });
  }
  return entries.sort((a, b) => collator.compare(a.app, b.app));
}
