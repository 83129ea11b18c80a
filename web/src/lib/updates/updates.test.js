import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../../test-support/fake-bridge.js';
import { configFileText, readConfigFile, writeConfigFile } from './config-file.js';
import { emptyFeed } from '$lib/schemas/index.js';
import { fetchReleaseFeed, FEED_TIMEOUT_MS, isNewRelease, readFeed } from './feed.js';
import { getUpdates, installUpdate, openConfigFolder, openLogFolder } from './flow.js';
import { FEED_URL } from '$lib/sites.js';

const CONFIG = '/home/u/.config';
const FOLDER = `${CONFIG}/Quillmere/Trelmora/Config`;

/** A bridge with a file system in a Map, the path service and an updater. */
function fakeProgram({ files = {}, update = null, checkFails = null } = {}) {
  const disk = new Map(Object.entries(files));
  const folders = new Set();
  return installFakeBridge({
    'plugin:path|resolve_directory': ({ directory }) =>
      ({ config: CONFIG, home: '/home/u', appLog: '/home/u/.local/share/com.quillmere.Trelmora/logs' })[directory],
    'plugin:path|join': ({ paths }) => paths.join('/'),
    'plugin:path|resolve': ({ paths }) => paths.join('/'),
    'plugin:fs|read_text_file': ({ path }) => {
      if (!disk.has(path)) throw `No such file or directory (os error 2)`;
      return disk.get(path);
    },
    'plugin:fs|exists': ({ path }) => folders.has(path),
    'plugin:fs|mkdir': ({ path }) => void folders.add(path),
    'plugin:fs|write_text_file': ({ path, data }) => void disk.set(path, data),
    'plugin:updater|check': () => {
      if (checkFails) throw checkFails;
      return update;
    },
    'plugin:updater|download_and_install': () => null,
    'plugin:process|restart': () => null,
    'plugin:opener|open_path': () => null,
    'plugin:event|listen': () => null,
    disk,
  });
}

const jsonAnswer =
  (value, status = 200) =>
  async () => ({
    status,
    headers: new Headers(),
    text: async () => (typeof value === 'string' ? value : JSON.stringify(value)),
  });
const FEED = {
  releases: [{ version: '2.7.3', date: '2026-12-01', title: 'Faster', body: 'b', url: '' }],
  news: [{ date: 'x', body: 'n' }],
  betaNews: [],
  betaIcons: null,
};
const flush = () => new Promise((r) => setTimeout(r, 0));

let fake;
afterEach(() => {
  fake?.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});
beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(true);
});

describe('config files', () => {
  it('writes three-space JSON without a final line break, making the folder first', async () => {
    fake = fakeProgram();
    await writeConfigFile('pellicott.json', { a: [1, { b: null }] });
    expect(fake.handlers.disk.get(`${FOLDER}/pellicott.json`)).toBe(
      '{\n   "a": [\n      1,\n      {\n         "b": null\n      }\n   ]\n}',
    );
    expect(fake.callsOf('plugin:fs|mkdir')).toEqual([
      { cmd: 'plugin:fs|mkdir', args: { path: FOLDER, recursive: true } },
    ]);
    expect(await readConfigFile('pellicott.json')).toBe(configFileText({ a: [1, { b: null }] }));
  });

  it('reports nothing when the write fails', async () => {
    fake = fakeProgram();
    fake.handlers['plugin:fs|write_text_file'] = () => {
      throw 'Permission denied (os error 13)';
    };
    await expect(writeConfigFile('x.json', {})).resolves.toBeUndefined();
  });
});

describe('release feed', () => {
  const cached = {
    releases: [{ version: '1.0.0', date: '2020-01-01', title: 'Old' }],
    news: [],
    betaNews: [],
    betaIcons: null,
  };
  const cache = { [`${FOLDER}/pellicott.json`]: JSON.stringify(cached) };
  const titles = (feed) => feed.releases.map((r) => r.title);

  it.each([
    ['online, fetched', cache, true, jsonAnswer(FEED), ['Faster'], true],
    ['offline: the cache', cache, false, jsonAnswer(FEED), ['Old'], false],
    ['HTML error page: the cache', cache, true, jsonAnswer('<html>502</html>', 502), ['Old'], false],
    [
      'request fails: the cache',
      cache,
      true,
      async () => {
        throw new TypeError('Failed to fetch');
      },
      ['Old'],
      false,
    ],
    ['feed not a record: the cache', cache, true, jsonAnswer('[1, 2]'), ['Old'], false],
    ['no cache, no network: empty', {}, false, jsonAnswer(FEED), [], false],
    [
      'cache not JSON, fetch fails: empty',
      { [`${FOLDER}/pellicott.json`]: '{oops' },
      true,
      jsonAnswer('nope'),
      [],
      false,
    ],
  ])('%s', async (_, files, online, fetchImpl, expected, written) => {
    fake = fakeProgram({ files });
    const feed = await fetchReleaseFeed({ online: () => online, fetchImpl });
    expect(titles(feed)).toEqual(expected);
    await flush();
    const file = fake.handlers.disk.get(`${FOLDER}/pellicott.json`);
    if (written) expect(file).toBe(configFileText(FEED));
    else expect(file).toBe(files[`${FOLDER}/pellicott.json`]);
  });

  it('asks the developer site for /pellicott/index.json', async () => {
    fake = fakeProgram();
    const fetchImpl = vi.fn(jsonAnswer(FEED));
    await fetchReleaseFeed({ online: () => true, fetchImpl });
    expect(fetchImpl.mock.calls[0][0]).toBe(FEED_URL);
    expect(FEED_URL).toMatch(/^https:\/\/[^/]+\/pellicott\/index\.json$/);
  });

  it('gives up a feed request that does not answer, and uses the cache', async () => {
    vi.useFakeTimers();
    fake = fakeProgram({ files: cache });
    const hanging = (url, { signal }) =>
      new Promise((_, reject) => signal.addEventListener('abort', () => reject(signal.reason)));
    const loading = fetchReleaseFeed({ online: () => true, fetchImpl: hanging });
    await vi.advanceTimersByTimeAsync(FEED_TIMEOUT_MS);
    expect(titles(await loading)).toEqual(['Old']);
  });

  it('refuses a huge feed', async () => {
    fake = fakeProgram({ files: cache });
    const huge = async () => ({
      headers: new Headers(),
      text: async () => `{"releases":[],"pad":"${'x'.repeat(5 * 1024 * 1024)}"}`,
    });
    expect(titles(await fetchReleaseFeed({ online: () => true, fetchImpl: huge }))).toEqual(['Old']);
  });

  it.each([
    ['missing releases', {}, []],
    ['releases not a list', { releases: 'x' }, []],
    [
      'fields of wrong types read as empty',
      { releases: [{ version: 3, date: null, title: ['t'], body: {}, url: 1 }] },
      [{ version: '', date: '', title: '', body: '', url: '' }],
    ],
    [
      'entries that are not records are dropped',
      { releases: [null, 'x', [1], { version: '1', date: 'd' }] },
      [{ version: '1', date: 'd', title: '', body: '', url: '' }],
    ],
  ])('reads a feed with %s', (_, feed, releases) => {
    expect(readFeed(feed).releases).toEqual(releases);
  });
});

describe('new releases (42 days)', () => {
  const now = new Date(2026, 11, 17, 15, 30); // 17 Dec 2026, 15:30 local time
  it.each([
    ['marked new, old date', { new: true, date: '2001-01-01' }, true],
    ['41 days ago', { date: '2026-11-06' }, true],
    ['42 days ago', { date: '2026-11-05' }, false],
    ['today', { date: '2026-12-17' }, true],
    ['in the future', { date: '2027-02-01' }, true],
    ['no date', { date: '' }, false],
    ['unreadable date', { date: 'soon' }, false],
    ['new false, 41 days ago', { new: false, date: '2026-11-06' }, true],
  ])('%s', (_, release, expected) => {
    expect(isNewRelease(release, now)).toBe(expected);
  });

  it('counts calendar days across a change of clocks', () => {
    // 42 calendar days before 1 Apr 2026 is 18 Feb, whatever the daylight-saving changes between.
    const april = new Date(2026, 3, 1, 0, 30);
    expect(isNewRelease({ date: '2026-02-19' }, april)).toBe(true);
    expect(isNewRelease({ date: '2026-02-18' }, april)).toBe(false);
  });
});

describe('getUpdates', () => {
  const page = (latest = '') => ({
    updateStatus: { status: 'idle', version: '', body: '' },
    isOffline: false,
    pellicott: undefined,
    prefs: { app_latestVersion: latest, app_launchInBg: false },
    notifyTabs: [],
    saved: [],
    updatePrefs(prefs) {
      this.saved.push(structuredClone(prefs));
    },
    addNotifyTab(id) {
      if (!this.notifyTabs.includes(id)) this.notifyTabs = [...this.notifyTabs, id];
    },
  });
  const feed = async () => emptyFeed();

  // [name, online, check answer or failure, previous status, status after, latest version, dot]
  it.each([
    ['offline', false, null, null, { status: 'idle', version: '', body: '' }, '', false],
    ['no update', true, null, null, { status: 'upToDate', version: '', body: '' }, '', false],
    [
      'update 2.8.0',
      true,
      { version: '2.8.0', body: 'notes' },
      null,
      { status: 'available', version: '2.8.0', body: 'notes' },
      '2.8.0',
      true,
    ],
    [
      'update without notes',
      true,
      { version: '2.8.0' },
      null,
      { status: 'available', version: '2.8.0', body: '' },
      '2.8.0',
      true,
    ],
    [
      'failure after an earlier offer keeps version and body',
      true,
      'Failed to check for updates: x',
      { status: 'available', version: '2.8.0', body: 'n' },
      { status: 'error', version: '2.8.0', body: 'n' },
      '',
      false,
    ],
  ])('%s', async (_, online, answer, before, after, latest, dot) => {
    navigator.onLine; // the spy answers below
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(online);
    fake = fakeProgram(typeof answer === 'string' ? { checkFails: answer } : { update: answer });
    const p = page();
    if (before) p.updateStatus = before;
    await getUpdates(p, { loadFeed: feed });
    expect(p.updateStatus).toEqual(after);
    expect(p.prefs.app_latestVersion).toBe(latest);
    expect(p.notifyTabs).toEqual(dot ? ['updates'] : []);
    expect(p.saved).toHaveLength(dot ? 1 : 0);
    expect(p.isOffline).toBe(!online);
    expect(fake.callsOf('plugin:updater|check')).toHaveLength(online ? 1 : 0);
  });

  it('marks a version once: again for 2.8.1, not again for 2.8.0', async () => {
    fake = fakeProgram({ update: { version: '2.8.0', body: '' } });
    const p = page();
    await getUpdates(p, { loadFeed: feed });
    p.notifyTabs = []; // the user cleared it
    await getUpdates(p, { loadFeed: feed });
    expect(p.notifyTabs).toEqual([]);
    expect(p.saved).toHaveLength(1);
    fake.handlers['plugin:updater|check'] = () => ({ version: '2.8.1', body: '' });
    await getUpdates(p, { loadFeed: feed });
    expect(p.prefs.app_latestVersion).toBe('2.8.1');
    expect(p.notifyTabs).toEqual(['updates']);
  });

  it('shows "checking" until the delay has passed, a failure at once', async () => {
    vi.useFakeTimers();
    fake = fakeProgram({ update: { version: '2.8.0', body: '' } });
    const p = page();
    await getUpdates(p, { delay: 1200, loadFeed: feed });
    expect(p.updateStatus.status).toBe('checking');
    expect(p.notifyTabs).toEqual(['updates']); // the dot does not wait
    await vi.advanceTimersByTimeAsync(1199);
    expect(p.updateStatus.status).toBe('checking');
    await vi.advanceTimersByTimeAsync(1);
    expect(p.updateStatus.status).toBe('available');

    fake.handlers['plugin:updater|check'] = () => {
      throw 'down';
    };
    await getUpdates(p, { delay: 1200, loadFeed: feed });
    expect(p.updateStatus.status).toBe('error');
  });

  it('replaces the feed when its load finishes, also offline', async () => {
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
    fake = fakeProgram();
    const p = page();
    await getUpdates(p, { loadFeed: async () => FEED });
    await flush();
    expect(p.pellicott).toBe(FEED);
  });
});

describe('installUpdate', () => {
  it('reports progress, then asks for the restart 400 ms after the install returns', async () => {
    vi.useFakeTimers();
    fake = fakeProgram({ update: { version: '2.8.0', body: '' } });
    fake.handlers['plugin:updater|download_and_install'] = async () => {
      fake.emit('trelmora://updater-progress', { event: 'Started', data: { contentLength: 200 } });
      fake.emit('trelmora://updater-progress', { event: 'Progress', data: { chunkLength: 50 } });
      fake.emit('trelmora://updater-progress', { event: 'Progress', data: { chunkLength: 150 } });
      fake.emit('trelmora://updater-progress', { event: 'Finished' });
      return null;
    };
    const seen = [];
    const done = installUpdate((p) => seen.push(p));
    await vi.advanceTimersByTimeAsync(399);
    expect(fake.callsOf('plugin:process|restart')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(await done).toBe(true);
    expect(fake.callsOf('plugin:process|restart')).toHaveLength(1);
    expect(seen.map((p) => p.progress)).toEqual([0, 25, 100]);
  });

  it.each([
    ['unknown size', null],
    ['size zero', 0],
  ])('has no percentage for an %s', async (_, contentLength) => {
    fake = fakeProgram({ update: { version: '2.8.0', body: '' } });
    fake.handlers['plugin:updater|download_and_install'] = async () => {
      fake.emit('trelmora://updater-progress', { event: 'Started', data: { contentLength } });
      fake.emit('trelmora://updater-progress', { event: 'Progress', data: { chunkLength: 10 } });
      return null;
    };
    const seen = [];
    await installUpdate((p) => seen.push(p));
    expect(seen.map((p) => [p.progress, p.received])).toEqual([
      [null, 0],
      [null, 10],
    ]);
  });

  it('does nothing when no update is offered any more', async () => {
    fake = fakeProgram({ update: null });
    expect(await installUpdate()).toBe(false);
    expect(fake.callsOf('plugin:updater|download_and_install')).toHaveLength(0);
  });

  it('rejects with the failure and asks for no restart', async () => {
    fake = fakeProgram({ update: { version: '2.8.0', body: '' } });
    fake.handlers['plugin:updater|download_and_install'] = () => {
      throw 'Failed to verify the update: the signature does not match the file';
    };
    await expect(installUpdate()).rejects.toBe('Failed to verify the update: the signature does not match the file');
    expect(fake.callsOf('plugin:process|restart')).toHaveLength(0);
  });
});

describe('folders', () => {
  it.each([
    ['linux', openLogFolder, '/home/u/.local/share/com.quillmere.Trelmora/logs'],
    ['windows', openLogFolder, '/home/u/AppData/Local/com.quillmere.Trelmora/logs'],
    ['macos', openLogFolder, '/home/u/Library/Logs/com.quillmere.Trelmora'],
    ['linux', openConfigFolder, FOLDER],
  ])('on %s opens %s', async (type, open, path) => {
    fake = fakeProgram();
    fake.os = { platform: type, type, version: '1' };
    await open();
    expect(fake.callsOf('plugin:opener|open_path').map((c) => c.args.path)).toEqual([path]);
  });

  it('reports nothing when the folder cannot be opened', async () => {
    fake = fakeProgram();
    fake.handlers['plugin:opener|open_path'] = () => {
      throw 'not allowed';
    };
    await expect(openConfigFolder()).resolves.toBeUndefined();
  });
});
