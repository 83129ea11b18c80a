import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../../test-support/fake-bridge.js';
import { RelayClient } from '$lib/relay/relay-client.js';
import { FakeSocket } from '../../test-support/fake-socket.js';
import { AppPage, computeGlassRounding } from './app-page.svelte.js';

const RECORD = {
  ae_useZelvikSwatches: false,
  ai_detectParametricShapes: true,
  hyperButton: 'MERGE',
  ae_appSwitch: true,
  ae_collapseTransformPrecomps: false,
  ae_scaleToCompWidth: false,
  ai_perCharacterStyle: true,
  figma_precompFrames: false,
  app_autoInstallCep: true,
  app_autoInstallFigma: true,
  app_launchInBg: false,
  app_latestVersion: '2.7.0',
  buttonHide: ['AEFT-ILST-swatches'],
  ae_relativeExport: true,
  ae_relativePath: './Trelmora',
  ae_addHiddenFillStroke: true,
  imageExport_scale: 2,
  ps_losslessColors: false,
};

/** @type {ReturnType<typeof installFakeBridge>} */
let fake;
/** @type {ReturnType<typeof vi.fn>} */
let updateCheck;

/** The program's answers; a test replaces single ones. */
function handlers(/** @type {Record<string, any>} */ over = {}) {
  return {
    'plugin:window|set_resizable': () => null,
    'plugin:window|hide': () => null,
    'plugin:window|show': () => null,
    'plugin:window|theme': () => 'light',
    'plugin:app|version': () => '2.7.3',
    'plugin:app|name': () => 'Trelmora',
    'plugin:log|log': () => null,
    'plugin:path|resolve_directory': (/** @type {any} */ { directory }) => `/home/u/.${directory}`,
    'plugin:path|join': (/** @type {any} */ { paths }) => paths.join('/'),
    'plugin:shell|open': (/** @type {any} */ { path }) => {
      if (!/^(mailto:|tel:|https?:\/\/)\w./.test(path)) throw `scope not allowed`;
      return null;
    },
    get_prefs: () => structuredClone(RECORD),
    save_prefs: () => null,
    start_server: () => null,
    switch_tray_icon: () => null,
    ...over,
  };
}

/** Whole invocations, as the program receives them. */
const texts = (/** @type {any[]} */ calls) => calls.map((c) => JSON.stringify({ cmd: c.cmd, args: c.args }));
const call = (/** @type {string} */ cmd, args = {}) => JSON.stringify({ cmd, args });
const logs = () => fake.callsOf('plugin:log|log').map((c) => c.args.message);
const trayNames = () => fake.callsOf('switch_tray_icon').map((c) => c.args.iconName);

/** Installers that answer as a test says and record what ran. */
function fakeInstallers({
  zxp = ['2.7.3'],
  figma = ['2.7.3'],
  upia = { installed: true, version: '2.7.3' },
  installFails = false,
} = {}) {
  const ran = /** @type {string[]} */ ([]);
  const answer = (/** @type {string[]} */ list, /** @type {string} */ name) => async () => {
    ran.push(name);
    return list.length > 1 ? list.shift() : list[0];
  };
  const install = (/** @type {string} */ name) => async () => {
    ran.push(name);
    if (installFails) throw new Error(`${name} failed`);
  };
  return {
    ran,
    getZXPDetails: answer(zxp, 'getZXPDetails'),
    installZXP: install('installZXP'),
    getFigmaPluginDetails: answer(figma, 'getFigmaPluginDetails'),
    installFigmaPlugin: install('installFigmaPlugin'),
    UpiaListParser: async () => (ran.push('UpiaListParser'), upia),
    writeErrorFile: vi.fn(async (/** @type {unknown} */ failure, /** @type {boolean} */ open) => {
      ran.push(`writeErrorFile ${failure instanceof Error ? failure.message : failure} ${open}`);
    }),
  };
}

function newPage(/** @type {any} */ installers = null) {
  return new AppPage({
    relay: new RelayClient({ WebSocket: /** @type {any} */ (FakeSocket) }),
    installers,
    updateCheck,
  });
}

/** The relay socket of the page, opened; `frame` delivers a frame to the page. */
function relaySocket() {
  const socket = FakeSocket.instances.at(-1);
  if (!socket) throw new Error('no relay socket');
  if (socket.readyState === 0) socket.open();
  return socket;
}
const frame = (/** @type {any} */ value) => relaySocket().receive(JSON.stringify(value));
const sentActions = () => relaySocket().sent.slice(1);

/** A page past its start-up, joined to the relay, with the calls so far forgotten. */
async function running() {
  const page = newPage();
  await page.load();
  relaySocket();
  await vi.advanceTimersByTimeAsync(500);
  fake.calls.length = 0;
  return page;
}

beforeEach(() => {
  FakeSocket.instances = [];
  vi.useFakeTimers();
  fake = installFakeBridge(handlers());
  updateCheck = vi.fn();
  for (const level of /** @type {const} */ (['log', 'info', 'error']))
    vi.spyOn(console, level).mockImplementation(() => {});
});

afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('start-up', () => {
  it('runs the whole sequence with its timers', async () => {
    const page = newPage();
    expect(texts(fake.calls)).toEqual([call('plugin:window|set_resizable', { value: false })]);
    await page.load();
    expect(page.prefs).toEqual(RECORD);
    expect(Object.values(page.features).every(Boolean)).toBe(true);
    expect(FakeSocket.instances.map((s) => s.url)).toEqual(['ws://localhost:61803']);
    relaySocket();
    expect(relaySocket().sent).toEqual(['{"type":"join-trelmora","data":{"hostName":"VESPRA"}}']);
    expect(texts(fake.calls)).toEqual([
      call('plugin:window|set_resizable', { value: false }),
      call('get_prefs'),
      call('start_server'),
    ]);
    await vi.advanceTimersByTimeAsync(99);
    expect(page.version).toBe('');
    await vi.advanceTimersByTimeAsync(1);
    expect(page.version).toBe('2.7.3');
    expect(texts(fake.calls).slice(3)).toEqual([call('plugin:app|version'), call('plugin:app|name')]);
    expect(updateCheck).toHaveBeenCalledTimes(1);
    expect(updateCheck).toHaveBeenCalledWith(page, undefined);
    expect(page.betaBuild).toBe(false);
    await vi.advanceTimersByTimeAsync(399);
    expect(page.isInitialized).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(page.isInitialized).toBe(true);
    // The periodic check: 24 hours after the preferences arrived, and every 24 hours after.
    await vi.advanceTimersByTimeAsync(24 * 3600 * 1000 - 500);
    expect(updateCheck).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(24 * 3600 * 1000);
    expect(updateCheck).toHaveBeenCalledTimes(3);
  });

  it.each([
    ['Trelmora Beta', true],
    ['trelmora-BETA', true],
    ['Trelmora', false],
  ])('an application named %s is a beta build: %s', async (name, beta) => {
    fake.handlers['plugin:app|name'] = () => name;
    const page = newPage();
    await page.load();
    await vi.advanceTimersByTimeAsync(100);
    expect(page.betaBuild).toBe(beta);
  });

  it('hides the window after the preferences arrive when asked to start in the background', async () => {
    fake.handlers.get_prefs = () => ({ ...RECORD, app_launchInBg: true });
    const page = newPage();
    await page.load();
    expect(texts(fake.calls)).toEqual([
      call('plugin:window|set_resizable', { value: false }),
      call('get_prefs'),
      call('start_server'),
      call('plugin:window|hide'),
    ]);
    expect(FakeSocket.instances).toHaveLength(1);
  });

  it('leaves the window as it is on a load after the web process ended, and runs the rest of the start-up', async () => {
    fake.handlers.get_prefs = () => ({ ...RECORD, app_launchInBg: true });
    const page = new AppPage({
      relay: new RelayClient({ WebSocket: /** @type {any} */ (FakeSocket) }),
      updateCheck,
      restored: true,
    });
    await page.load();
    expect(texts(fake.calls)).toEqual([
      call('plugin:window|set_resizable', { value: false }),
      call('get_prefs'),
      call('start_server'),
    ]);
    expect(FakeSocket.instances).toHaveLength(1);
  });

  it('stops after a failed preferences read and names the file and the error: no relay, no checks', async () => {
    fake.handlers.get_prefs = () => {
      throw 'Is a named pipe, not a regular file';
    };
    const page = newPage();
    await page.load();
    await vi.advanceTimersByTimeAsync(48 * 3600 * 1000);
    expect(texts(fake.calls)).toEqual([
      call('plugin:window|set_resizable', { value: false }),
      call('get_prefs'),
      call('plugin:path|resolve_directory', { directory: 'config' }),
      call('plugin:path|join', { paths: ['/home/u/.config', 'Quillmere', 'Trelmora', 'Config'] }),
      call('plugin:path|join', { paths: ['/home/u/.config/Quillmere/Trelmora/Config', 'prefs.json'] }),
    ]);
    expect(page.prefsFailure).toEqual({
      file: '/home/u/.config/Quillmere/Trelmora/Config/prefs.json',
      error: 'Is a named pipe, not a regular file',
    });
    expect(FakeSocket.instances).toHaveLength(0);
    expect(page.isInitialized).toBe(false);
    expect(Object.values(page.features).some(Boolean)).toBe(false);
    expect(updateCheck).not.toHaveBeenCalled();
  });

  it('still names the file when its folder cannot be found', async () => {
    fake.handlers.get_prefs = () => {
      throw new Error('Failed to delete preferences file: Permission denied (os error 13)');
    };
    fake.handlers['plugin:path|resolve_directory'] = () => {
      throw 'no folder';
    };
    const page = newPage();
    await page.load();
    expect(page.prefsFailure).toEqual({
      file: 'prefs.json',
      error: 'Failed to delete preferences file: Permission denied (os error 13)',
    });
  });

  it.each([
    ['before the preferences are read', () => new Promise(() => {})],
    [
      'after a failed read',
      () => {
        throw 'Is a directory (os error 21)';
      },
    ],
  ])('saves nothing %s', async (_, getPrefs) => {
    fake.handlers.get_prefs = getPrefs;
    const page = newPage();
    page.load();
    await vi.advanceTimersByTimeAsync(0);
    page.prefs.app_autoInstallCep = false;
    await page.updatePrefs(page.prefs);
    await page.updateButtons(['AEFT-ILST-guides']);
    expect(fake.callsOf('save_prefs')).toEqual([]);
  });

  it('after a failed version read stays invisible without a first check, but joins and checks daily', async () => {
    fake.handlers['plugin:app|version'] = () => {
      throw 'no version';
    };
    const page = newPage();
    await page.load();
    await vi.advanceTimersByTimeAsync(1000);
    expect(page.version).toBe('');
    expect(page.isInitialized).toBe(false);
    expect(updateCheck).not.toHaveBeenCalled();
    expect(FakeSocket.instances).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(24 * 3600 * 1000);
    expect(updateCheck).toHaveBeenCalledTimes(1);
  });

  it("the views' update checks pass their delays; the System view's opens the Updates view", () => {
    const page = newPage();
    page.addNotifyTab('updates');
    page.checkFromUpdatesView();
    expect(page.activeTab).toBe('setup');
    page.checkFromSystemView();
    expect(updateCheck.mock.calls).toEqual([
      [page, { delay: 1200 }],
      [page, { delay: 600 }],
    ]);
    expect(page.activeTab).toBe('updates');
    expect(page.notifyTabs).toEqual(['updates']);
  });

  it.each([
    [{ type: 'macos', version: '26.0.1' }, true],
    [{ type: 'macos', version: '27' }, true],
    [{ type: 'macos', version: '15.4' }, false],
    [{ type: 'windows', version: '26.0' }, false],
    [{ type: 'macos', version: '' }, false],
    [{ type: 'macos', version: 'x.1' }, false],
  ])('glass rounding for %j: %s', (os, expected) => {
    expect(computeGlassRounding(os)).toBe(expected);
  });
});

describe('relay events', () => {
  /** @type {AppPage} */
  let page;
  beforeEach(async () => {
    page = await running();
  });

  const hostList = (/** @type {string[]} */ ...names) => names.map((hostName, i) => ({ hostName, id: `id${i}` }));

  it('keeps the allowed hosts of a host list and logs both lists', () => {
    frame({
      type: 'hosts-update',
      data: {
        hostList: hostList('VESPRA', 'AEFT-Main', 'AEFT-Main', 'ILST-UI', 'PHXS-Docs', 'FIGMA-Desk', 'XYZ-Tool'),
        prefs: RECORD,
        version: '1.0.0',
      },
    });
    expect(page.availableHosts).toEqual([
      { id: 'id1', hostName: 'AEFT-Main', app: 'AEFT', name: 'Main' },
      { id: 'id5', hostName: 'FIGMA-Desk', app: 'FIGMA', name: 'Desk' },
      { id: 'id4', hostName: 'PHXS-Docs', app: 'PHXS', name: 'Docs' },
    ]);
    expect(logs()).toEqual([
      `Raw hostlist: ${JSON.stringify(hostList('VESPRA', 'AEFT-Main', 'AEFT-Main', 'ILST-UI', 'PHXS-Docs', 'FIGMA-Desk', 'XYZ-Tool'), null, 2)}`,
      'Available hosts: [\n  {\n    "id": "id1",\n    "hostName": "AEFT-Main",\n    "app": "AEFT",\n    "name": "Main"\n  },\n' +
        '  {\n    "id": "id5",\n    "hostName": "FIGMA-Desk",\n    "app": "FIGMA",\n    "name": "Desk"\n  },\n' +
        '  {\n    "id": "id4",\n    "hostName": "PHXS-Docs",\n    "app": "PHXS",\n    "name": "Docs"\n  }\n]',
    ]);
    expect(fake.callsOf('plugin:log|log').every((c) => c.args.level === 3)).toBe(true);
  });

  it.each([
    ['only the page itself', hostList('VESPRA')],
    ['hosts ending in -UI', hostList('AEFT-UI', 'ILST-UI')],
    ['no list', undefined],
    ['odd names', hostList('aeft-x', '<script>', 'XYZ', 'ilst')],
  ])('%s leaves no hosts', (_, list) => {
    frame({ type: 'hosts-update', data: { hostList: list } });
    expect(page.availableHosts).toEqual([]);
  });

  it('keeps a name without a hyphen that is an allowed code', () => {
    frame({ type: 'hosts-update', data: { hostList: hostList('ILST', 'AEFT') } });
    expect(page.availableHosts).toEqual([
      { id: 'id1', hostName: 'AEFT', app: 'AEFT', name: 'AEFT' },
      { id: 'id0', hostName: 'ILST', app: 'ILST', name: 'ILST' },
    ]);
  });

  it('forgets the hosts when the connection closes', () => {
    frame({ type: 'hosts-update', data: { hostList: hostList('AEFT-Main') } });
    expect(page.availableHosts).toHaveLength(1);
    relaySocket().drop();
    expect(page.availableHosts).toEqual([]);
  });

  it('fills the hidden-button list from the preferences while it is empty', () => {
    frame({ type: 'hosts-update', data: { hostList: [] } });
    expect(page.buttonHide).toEqual(['AEFT-ILST-swatches']);
    frame({ type: 'action', data: { func: 'BUTTON_HIDE', buttonHide: ['AEFT-ILST-guides'] } });
    expect(page.buttonHide).toEqual(['AEFT-ILST-guides']);
    frame({ type: 'hosts-update', data: { hostList: [] } });
    expect(page.buttonHide).toEqual(['AEFT-ILST-guides']);
    frame({ type: 'action', data: { func: 'BUTTON_HIDE', buttonHide: [] } });
    expect(page.buttonHide).toEqual([]);
    frame({ type: 'hosts-update', data: { hostList: [] } });
    expect(page.buttonHide).toEqual(['AEFT-ILST-swatches']);
    // The relay's copy of the preferences is not the page's hidden-button list.
    expect(page.prefs.buttonHide).toEqual(['AEFT-ILST-swatches']);
  });

  it.each([
    ['without a list', { func: 'BUTTON_HIDE' }],
    ['with null', { func: 'BUTTON_HIDE', buttonHide: null }],
    ['with a text', { func: 'BUTTON_HIDE', buttonHide: 'AEFT-ILST-guides' }],
  ])('BUTTON_HIDE %s changes nothing', (_, data) => {
    page.buttonHide = ['x'];
    frame({ type: 'action', data });
    expect(page.buttonHide).toEqual(['x']);
    expect(fake.calls).toEqual([]);
  });

  it('OPEN_BUTTON_EDITOR shows the window on the Hosts view and leaves the dots alone', () => {
    page.addNotifyTab('setup');
    fake.calls.length = 0;
    frame({ type: 'action', from: 'AEFT-Main', data: { func: 'OPEN_BUTTON_EDITOR' } });
    expect(page.activeTab).toBe('hosts');
    expect(page.notifyTabs).toEqual(['setup']);
    expect(texts(fake.calls)).toEqual([call('plugin:window|show')]);
  });

  it.each([
    ['an address', 'https://quillmere.com/blog', true],
    ['a mail address', 'mailto:someone@example.com', true],
    ['a file address', 'file:///etc/passwd', true],
    ['a script address', 'javascript:alert(1)', true],
    ['an empty address', '', false],
    ['no address', undefined, false],
    ['a number', 5, false],
  ])('OPEN_LINK with %s', async (_, url, handedOn) => {
    frame({ type: 'action', data: { func: 'OPEN_LINK', url } });
    await vi.advanceTimersByTimeAsync(0);
    // The shell service decides what it opens; the page hands the address on and ignores a refusal.
    expect(texts(fake.calls)).toEqual(handedOn ? [call('plugin:shell|open', { path: url })] : []);
  });

  it.each([
    ['an unknown func', { func: 'NOPE' }],
    ['a func in another case', { func: 'open_button_editor' }],
    ['no func', {}],
    ['data that is no record', 'OPEN_BUTTON_EDITOR'],
    ['null data', null],
    ["the page's own CEP_REFRESH", { func: 'CEP_REFRESH', fromApp: 'VESPRA', fromId: 'VESPRA' }],
  ])('ignores %s', (_, data) => {
    frame({ type: 'action', data });
    expect(page.activeTab).toBe('setup');
    expect(fake.calls).toEqual([]);
  });

  it('stays responsive with frames that are not JSON', () => {
    relaySocket().receive('{not json');
    frame({ type: 'action', data: { func: 'OPEN_BUTTON_EDITOR' } });
    expect(page.activeTab).toBe('hosts');
  });
});

describe('hidden buttons', () => {
  /** @type {AppPage} */
  let page;
  beforeEach(async () => {
    page = await running();
  });

  it('saves the whole record, then announces the list to every host', async () => {
    await page.updateButtons(['AEFT-ILST-guides', 'AEFT-PHXS-guides']);
    const list = ['AEFT-ILST-guides', 'AEFT-PHXS-guides'];
    expect(page.buttonHide).toEqual(list);
    expect(texts(fake.calls)).toEqual([call('save_prefs', { prefs: { ...RECORD, buttonHide: list } })]);
    expect(sentActions()).toEqual([
      '{"to":"ALL","data":{"func":"BUTTON_HIDE","buttonHide":["AEFT-ILST-guides","AEFT-PHXS-guides"]},"type":"action"}',
    ]);
  });

  it('sends nothing when the save fails, but keeps the new list', async () => {
    fake.handlers.save_prefs = () => {
      throw 'Failed to save preferences: disk full';
    };
    await page.updateButtons([]);
    expect(page.buttonHide).toEqual([]);
    expect(page.prefs.buttonHide).toEqual([]);
    expect(sentActions()).toEqual([]);
  });

  it('updatePrefs saves the record given and ignores a failure', async () => {
    fake.handlers.save_prefs = () => {
      throw 'Failed to save preferences: disk full';
    };
    page.prefs.app_autoInstallCep = false;
    await page.updatePrefs(page.prefs);
    expect(texts(fake.calls)).toEqual([call('save_prefs', { prefs: { ...RECORD, app_autoInstallCep: false } })]);
  });
});

describe('keeping the preferences copy current with what hosts saved', () => {
  const OLD = RECORD;
  /** The record of the page's change: `app_autoInstallFigma` off. */
  const PAGE = { ...RECORD, app_autoInstallFigma: false };
  const settle = () => vi.advanceTimersByTimeAsync(0);

  /**
   * The preferences file behind a running page's commands, which hold every answer until a step
   * gives it. `saves` and `reads` are the calls made, in order; a read answers what the file held
   * when it was made, unless a step gives another record.
   * @param {AppPage} page
   */
  function preferencesFile(page) {
    const file = {
      record: /** @type {Record<string, any>} */ (structuredClone(RECORD)),
      /** @type {{ written: boolean, write: () => void, answer: () => void, fail: (e: unknown) => void }[]} */
      saves: [],
      /** @type {{ answer: (record?: any) => void, fail: (e: unknown) => void }[]} */
      reads: [],
      /** @type {Promise<void> | undefined} the page's save under way */
      saving: undefined,
    };
    fake.handlers.save_prefs = (/** @type {any} */ { prefs }) =>
      new Promise((done, fail) => {
        const save = {
          written: false,
          write: () => ((save.written = true), (file.record = structuredClone(prefs))),
          answer: () => (save.written || save.write(), done(null)),
          fail,
        };
        file.saves.push(save);
      });
    fake.handlers.get_prefs = () =>
      new Promise((done, fail) => {
        const seen = structuredClone(file.record);
        file.reads.push({ answer: (record = seen) => done(record), fail });
      });
    /** A frame whose preferences are `record`. */
    const update = (/** @type {any} */ record) =>
      frame({ type: 'hosts-update', data: { hostList: [], prefs: record, version: '1.0.0' } });
    const steps = {
      file,
      /** The page changes its setting and saves; its answer waits. */
      pageSaves: async () => {
        page.prefs.app_autoInstallFigma = false;
        file.saving = page.updatePrefs(page.prefs);
        await settle();
      },
      /** The page's save is on the disk, not yet answered. */
      pageSaveWritten: () => file.saves[0].write(),
      pageSaveAnswered: async () => {
        file.saves[0].answer();
        await file.saving;
        await settle();
      },
      pageSaveFails: async () => {
        file.saves[0].fail('Failed to save preferences: No space left on device (os error 28)');
        await file.saving;
        await settle();
      },
      /** A host saves `record` and its update reaches the page. */
      hostSaves: async (/** @type {any} */ record) => {
        file.record = structuredClone(record);
        update(record);
        await settle();
      },
      /** An update composed earlier, of `record`, reaches the page. */
      staleUpdate: async (/** @type {any} */ record) => {
        update(record);
        await settle();
      },
      readAnswers: async (/** @type {number} */ n, /** @type {any} */ record = undefined) => {
        file.reads[n].answer(record);
        await settle();
      },
      readFails: async (/** @type {number} */ n) => {
        file.reads[n].fail('Failed to delete preferences file: Is a directory (os error 21)');
        await settle();
      },
    };
    return steps;
  }

  /**
   * Orderings of the page's save, the hosts' saves and their updates, and the reads of the file;
   * each starts with OLD in the page's copy and in the file. The copy it ends with, and the reads.
   * @type {[string, (s: ReturnType<typeof preferencesFile>, page: AppPage) => Promise<void>, Record<string, unknown>, number][]}
   */
  const orderings = [
    [
      "a host's save before the page's save: taken, and saved again with the page's change",
      async (s) => {
        await s.hostSaves({ ...OLD, hyperButton: 'SPLIT' });
        await s.readAnswers(0);
        await s.pageSaves();
        await s.pageSaveAnswered();
        expect(s.file.record).toEqual({ ...PAGE, hyperButton: 'SPLIT' });
      },
      { ...PAGE, hyperButton: 'SPLIT' },
      1,
    ],
    [
      "the update of a host's save written before the page's, while the page's save waits: read after the answer",
      async (s) => {
        await s.pageSaves();
        await s.hostSaves({ ...OLD, hyperButton: 'SPLIT' });
        expect(s.file.reads).toHaveLength(0);
        await s.pageSaveAnswered();
        await s.readAnswers(0);
      },
      PAGE,
      1,
    ],
    [
      "the update of a host's save written after the page's, while the page's save waits: taken after the answer",
      async (s) => {
        await s.pageSaves();
        s.pageSaveWritten();
        await s.hostSaves({ ...PAGE, hyperButton: 'SPLIT' });
        await s.pageSaveAnswered();
        await s.readAnswers(0);
      },
      { ...PAGE, hyperButton: 'SPLIT' },
      1,
    ],
    [
      "the same, the host's record being the one the page knew before its save: taken after the answer",
      async (s) => {
        await s.pageSaves();
        s.pageSaveWritten();
        await s.hostSaves(OLD);
        await s.pageSaveAnswered();
        await s.readAnswers(0);
      },
      OLD,
      1,
    ],
    [
      "an update composed before the page's save, arriving after its answer: the page's record kept",
      async (s) => {
        await s.pageSaves();
        await s.pageSaveAnswered();
        await s.staleUpdate({ ...OLD, ae_relativePath: './burst0' });
        await s.readAnswers(0);
      },
      PAGE,
      1,
    ],
    [
      "the update of the page's own save after its answer: nothing to read",
      async (s) => {
        await s.pageSaves();
        await s.pageSaveAnswered();
        await s.staleUpdate(PAGE);
      },
      PAGE,
      0,
    ],
    [
      "a host's save after the page's: taken",
      async (s) => {
        await s.pageSaves();
        await s.pageSaveAnswered();
        await s.hostSaves({ ...PAGE, ae_relativePath: './later' });
        await s.readAnswers(0);
      },
      { ...PAGE, ae_relativePath: './later' },
      1,
    ],
    [
      "a read under way when the page's save begins, answered after the save's answer: made again",
      async (s) => {
        await s.hostSaves({ ...OLD, hyperButton: 'SPLIT' });
        await s.pageSaves();
        await s.pageSaveAnswered();
        await s.readAnswers(0); // what the file held before the page's save
        await s.readAnswers(1);
      },
      PAGE,
      2,
    ],
    [
      "a read under way through the whole of the page's save: made again",
      async (s, page) => {
        await s.hostSaves({ ...OLD, hyperButton: 'SPLIT' });
        await s.pageSaves();
        await s.readAnswers(0);
        expect(page.prefs.hyperButton).toBe('MERGE');
        await s.pageSaveAnswered();
        await s.readAnswers(1);
      },
      PAGE,
      2,
    ],
    [
      "a host's save back to the record the page knows, while a read of an earlier one runs: read again",
      async (s) => {
        await s.hostSaves({ ...OLD, hyperButton: 'SPLIT' });
        await s.hostSaves(OLD);
        await s.readAnswers(0, { ...OLD, hyperButton: 'SPLIT' });
        await s.readAnswers(1);
      },
      OLD,
      2,
    ],
    [
      'updates that come while a read runs: one more read, after it',
      async (s) => {
        await s.hostSaves({ ...OLD, hyperButton: 'SPLIT' });
        for (const path of ['./one', './two', './three'])
          await s.hostSaves({ ...OLD, hyperButton: 'SPLIT', ae_relativePath: path });
        expect(s.file.reads).toHaveLength(1);
        await s.readAnswers(0);
        await s.readAnswers(1);
      },
      { ...OLD, hyperButton: 'SPLIT', ae_relativePath: './three' },
      2,
    ],
    [
      'a failed read takes nothing; the next update reads again',
      async (s, page) => {
        await s.hostSaves({ ...OLD, hyperButton: 'SPLIT' });
        await s.readFails(0);
        expect(page.prefs.hyperButton).toBe('MERGE');
        await s.hostSaves({ ...OLD, hyperButton: 'SPLIT' });
        await s.readAnswers(1);
      },
      { ...OLD, hyperButton: 'SPLIT' },
      2,
    ],
    [
      "a failed save of the page: a host's save that came meanwhile is taken, the page's change kept",
      async (s) => {
        await s.pageSaves();
        await s.hostSaves({ ...OLD, hyperButton: 'SPLIT' });
        await s.pageSaveFails();
        await s.readAnswers(0);
      },
      { ...PAGE, hyperButton: 'SPLIT' },
      1,
    ],
  ];

  it.each(orderings)('%s', async (_, run, copy, reads) => {
    const page = await running();
    const s = preferencesFile(page);
    await run(s, page);
    expect(page.prefs).toEqual(copy);
    expect(fake.callsOf('get_prefs')).toHaveLength(reads);
  });

  it.each([
    ['a host-list update', (/** @type {any} */ prefs) => ({ type: 'hosts-update', data: { hostList: [], prefs } })],
    ['a relayed action', (/** @type {any} */ prefs) => ({ type: 'action', data: { func: 'FOOTER_MESSAGE', prefs } })],
  ])("takes host-saved keys after %s and keeps the page's own unsaved change", async (_, build) => {
    const page = await running();
    const s = preferencesFile(page);
    page.prefs.app_launchInBg = true; // changed by a view, not saved yet
    s.file.record = { ...RECORD, hyperButton: 'SPLIT', buttonHide: ['AEFT-FIGMA-new_comp'] };
    frame(build(s.file.record));
    await settle();
    await s.readAnswers(0);
    expect(page.prefs).toEqual({ ...s.file.record, app_launchInBg: true });
  });
});

describe('plug-in refreshes', () => {
  /** @param {ReturnType<typeof fakeInstallers>} installers */
  async function started(installers) {
    const page = newPage(installers);
    await page.load();
    return page;
  }

  it('an early "connected" compares with the version only once it is read: no spurious dot or install', async () => {
    const installers = fakeInstallers();
    const page = await started(installers);
    frame({ type: 'connected', data: { hostId: 'VESPRA' } });
    await vi.advanceTimersByTimeAsync(0);
    expect(page.zxpVersion).toBe('2.7.3');
    expect(page.notifyTabs).toEqual([]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(page.notifyTabs).toEqual([]);
    expect(installers.ran).toEqual(['getZXPDetails', 'getFigmaPluginDetails', 'UpiaListParser']);
    expect(sentActions()).toEqual([]);
    expect(page.uxpVersion).toBe('2.7.3');
  });

  it('re-installs a differing extension, reads it again and sends CEP_REFRESH 3 s after the install', async () => {
    const installers = fakeInstallers({ zxp: ['2.8.0', '2.7.3'] });
    const page = await started(installers);
    await vi.advanceTimersByTimeAsync(500);
    frame({ type: 'connected' });
    await vi.advanceTimersByTimeAsync(0);
    expect(installers.ran.filter((r) => /ZXP/.test(r))).toEqual(['getZXPDetails', 'installZXP', 'getZXPDetails']);
    expect(page.zxpVersion).toBe('2.7.3');
    expect(page.notifyTabs).toEqual(['setup']);
    await vi.advanceTimersByTimeAsync(2999);
    expect(sentActions()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sentActions()).toEqual([
      '{"to":"ALL","data":{"fromApp":"VESPRA","fromId":"VESPRA","func":"CEP_REFRESH"},"type":"action"}',
    ]);
  });

  it.each([
    ['not installed', { zxp: ['not installed'] }, ['setup'], ['getZXPDetails']],
    [
      'a manifest without version',
      { zxp: ['0.0.0', '2.7.3'] },
      ['setup'],
      ['getZXPDetails', 'installZXP', 'getZXPDetails'],
    ],
    ['automatic install off', { zxp: ['2.6.0'], off: true }, ['setup'], ['getZXPDetails']],
  ])('extension %s', async (_, { off, ...answers }, dots, ran) => {
    const installers = fakeInstallers(answers);
    fake.handlers.get_prefs = () => ({ ...RECORD, app_autoInstallCep: !off });
    const page = await started(installers);
    await vi.advanceTimersByTimeAsync(500);
    await page.refreshZxpInfo();
    expect(page.notifyTabs).toEqual(dots);
    expect(installers.ran).toEqual(ran);
  });

  it('a failed install writes an error file, opens its folder and sends nothing', async () => {
    const installers = fakeInstallers({ zxp: ['2.6.0'], installFails: true });
    const page = await started(installers);
    await vi.advanceTimersByTimeAsync(500);
    await page.refreshZxpInfo();
    await vi.advanceTimersByTimeAsync(5000);
    expect(installers.ran).toEqual(['getZXPDetails', 'installZXP', 'writeErrorFile installZXP failed true']);
    expect(page.zxpVersion).toBe('2.6.0');
    expect(sentActions()).toEqual([]);
  });

  it("the extension at the application's version removes the dot the Figma refresh set", async () => {
    const installers = fakeInstallers({ figma: ['2.6.0', '2.7.3'], zxp: ['2.7.3'] });
    const page = await started(installers);
    await vi.advanceTimersByTimeAsync(500);
    await page.refreshFigmaPluginInfo();
    expect(page.notifyTabs).toEqual(['setup']);
    expect(page.figmaPluginVersion).toBe('2.7.3');
    expect(installers.ran).toEqual(['getFigmaPluginDetails', 'installFigmaPlugin', 'getFigmaPluginDetails']);
    await page.refreshZxpInfo();
    expect(page.notifyTabs).toEqual([]);
    expect(sentActions()).toEqual([]);
  });

  it('a Figma plug-in that is not installed sets no dot and is not installed', async () => {
    const installers = fakeInstallers({ figma: ['not installed'] });
    const page = await started(installers);
    await vi.advanceTimersByTimeAsync(500);
    await page.refreshFigmaPluginInfo();
    expect(page.notifyTabs).toEqual([]);
    expect(installers.ran).toEqual(['getFigmaPluginDetails']);
  });

  it.each([
    [{ installed: true, version: '2.0.1' }, '2.0.1', []],
    [{ installed: false, error: 'UPIA_NOT_FOUND' }, 'UPIA-not-found', []],
    [{ installed: false, error: 'TIMED_OUT' }, 'timed-out', []],
    [{ installed: false, error: 'agent crashed' }, 'error', ['writeErrorFile agent crashed true']],
    [{ installed: false }, 'not installed', []],
  ])("the agent's list %j gives %s", async (upia, value, errors) => {
    const installers = fakeInstallers({ upia });
    const page = await started(installers);
    await vi.advanceTimersByTimeAsync(500);
    const pending = page.refreshUxpInfo(300);
    expect(page.uxpVersion).toBe(null);
    await vi.advanceTimersByTimeAsync(300);
    await pending;
    expect(page.uxpVersion).toBe(value);
    expect(installers.ran.filter((r) => r.startsWith('writeErrorFile'))).toEqual(errors);
    expect(page.notifyTabs).toEqual([]);
  });

  it('a "connected" with every version known reads nothing', async () => {
    const installers = fakeInstallers();
    await started(installers);
    await vi.advanceTimersByTimeAsync(500);
    frame({ type: 'connected' });
    await vi.advanceTimersByTimeAsync(0);
    installers.ran.length = 0;
    relaySocket().drop();
    await vi.advanceTimersByTimeAsync(3000);
    frame({ type: 'connected' });
    await vi.advanceTimersByTimeAsync(0);
    expect(installers.ran).toEqual([]);
  });
});

describe('dots and tray picture', () => {
  it.each([
    ['light', ['notify-light', 'notify-light', 'default-light']],
    ['dark', ['notify-dark', 'notify-dark', 'default-dark']],
    [null, ['notify-light', 'notify-light', 'default-light']],
  ])('follows the dots on a %s theme', async (theme, names) => {
    fake.handlers['plugin:window|theme'] = () => theme;
    const page = newPage();
    page.addNotifyTab('setup');
    page.addNotifyTab('updates');
    page.addNotifyTab('setup');
    page.removeNotifyTab('setup');
    page.removeNotifyTab('updates');
    await vi.advanceTimersByTimeAsync(0);
    expect(page.notifyTabs).toEqual([]);
    expect(trayNames()).toEqual([names[0], names[1], names[1], names[2]]);
  });

  it('removing an id that is not there still counts as a change', async () => {
    const page = newPage();
    page.removeNotifyTab('setup');
    await vi.advanceTimersByTimeAsync(0);
    expect(trayNames()).toEqual(['default-light']);
  });

  it('sends nothing when the theme cannot be read', async () => {
    fake.handlers['plugin:window|theme'] = () => {
      throw 'no window';
    };
    const page = newPage();
    page.addNotifyTab('updates');
    await vi.advanceTimersByTimeAsync(0);
    expect(trayNames()).toEqual([]);
  });

  it('a theme change after the start-up read sets the plain picture, whatever dots are shown', async () => {
    const page = newPage();
    await page.load();
    fake.emit('trelmora://theme-changed', 'dark');
    await vi.advanceTimersByTimeAsync(0);
    expect(trayNames()).toEqual([]);
    await vi.advanceTimersByTimeAsync(100);
    page.addNotifyTab('updates');
    fake.handlers['plugin:window|theme'] = () => 'dark';
    fake.emit('trelmora://theme-changed', 'dark');
    await vi.advanceTimersByTimeAsync(0);
    expect(trayNames()).toEqual(['notify-light', 'default-dark']);
    expect(page.notifyTabs).toEqual(['updates']);
  });
});
