// The page's state and its start-up: everything more than one view needs. One per page load.
//
// Start-up: `constructor` makes the window non-resizable; `load` (after the first render) reads the
// preferences, starts and joins the relay as "VESPRA", turns every feature on, hides the window
// when asked (not on a load after the web process ended), and 100 ms later subscribes to theme changes and reads the application's version;
// 400 ms after that the page is shown. An update check runs then and every 24 hours.
//
// When the preferences cannot be read the start-up stops there: `prefsFailure` names the file and
// the error for the page to show, and nothing is saved. No save runs before the preferences are
// read either, so the copy the page starts with never overwrites the user's file.
//
// The plug-in refreshes compare with the application's version only once it has been read, so no
// refresh started by an early "connected" sets a dot or re-installs a plug-in against an empty one.
import { getName, getVersion } from '$lib/native/app.js';
import { osInfo } from '$lib/native/bridge.js';
import { getPrefs, savePrefs, startServer } from '$lib/native/commands.js';
import { info } from '$lib/native/log.js';
import { prefsFile } from '$lib/native/path.js';
import { open } from '$lib/native/shell.js';
import { hide, onThemeChanged, setResizable, show } from '$lib/native/window.js';
import { parseHostList } from '$lib/relay/host-list.js';
import { RelayClient } from '$lib/relay/relay-client.js';
import { copyOfInitialPrefs, firstFeatures, fullFeatures } from '$lib/schemas/index.js';
import { HostSavedPrefs } from './host-saved.js';
import { setTrayPicture } from './tray.js';

export const OWN_NAME = 'VESPRA';
export const STARTUP_READ_MS = 100;
export const FADE_IN_MS = 400;
export const UPDATE_PERIOD_MS = 24 * 60 * 60 * 1000;
export const CEP_REFRESH_MS = 3000;
/** @typedef {'setup' | 'hosts' | 'updates' | 'about'} TabId */
/** @type {readonly TabId[]} */
export const VISIBLE_TABS = Object.freeze(['setup', 'hosts', 'updates', 'about']);

/**
 * What the refreshes use of the plug-in installers.
 * @typedef {{
 *   getZXPDetails: () => Promise<string>, installZXP: () => Promise<void>,
 *   getFigmaPluginDetails: () => Promise<string>, installFigmaPlugin: () => Promise<void>,
 *   UpiaListParser: () => Promise<{ installed: boolean, version?: string, error?: string }>,
 *   writeErrorFile: (failure: unknown, openFolder: boolean) => Promise<unknown>,
 * }} Installers
 *
 * The update check: given the page and the options ({delay} in ms before the result is shown).
 * @typedef {(page: AppPage, options?: { delay?: number }) => unknown} UpdateCheck
 */

const sleep = (/** @type {number} */ ms) => new Promise((done) => setTimeout(done, ms));

/** True on macOS 26 or later, where the views take their glass look. */
export function computeGlassRounding({ type = '', version = '' } = {}) {
  const major = Number(String(version).split('.')[0]);
  return type === 'macos' && Number.isInteger(major) && major >= 26;
}

export class AppPage {
  /** @type {Record<string, any>} */
  prefs = $state(copyOfInitialPrefs());
  features = $state(firstFeatures());
  version = $state('');
  betaBuild = $state(false);
  /** @type {string | null} */
  zxpVersion = $state(null);
  /** @type {string | null} */
  figmaPluginVersion = $state(null);
  /** @type {string | null} */
  uxpVersion = $state(null);
  updateStatus = $state({ status: 'idle', version: '', body: '' });
  isOffline = $state(false);
  /**
   * @type {import('$lib/schemas/release-feed.js').Feed | undefined} the release feed, only ever
   * replaced whole: held as it is, not made deeply reactive (a feed may hold tens of thousands of
   * releases)
   */
  pellicott = $state.raw(undefined);
  /** @type {import('$lib/relay/host-list.js').HostEntry[]} */
  availableHosts = $state([]);
  /** @type {string[]} */
  buttonHide = $state([]);
  /** @type {TabId} */
  activeTab = $state('setup');
  /** @type {TabId[]} */
  notifyTabs = $state([]);
  isInitialized = $state(false);
  /** @type {{ file: string, error: string } | null} why the preferences could not be read */
  prefsFailure = $state(null);
  visibleTabs = VISIBLE_TABS;
  glassRounding = computeGlassRounding(osInfo());

  relay;
  /** @type {Installers | null} */
  #installers;
  /** @type {UpdateCheck} */
  #updateCheck;
  #hostSaved = new HostSavedPrefs({ read: getPrefs, copy: () => this.prefs });
  #prefsRead = false;
  #restored = false;
  /** @type {(value?: unknown) => void} */
  #versionRead = () => {};
  #versionKnown = new Promise((done) => (this.#versionRead = done));

  /**
   * @param {{ relay?: RelayClient, installers?: Installers | null, updateCheck?: UpdateCheck,
   *   restored?: boolean }} [parts]
   *   the relay client, the plug-in installers (without them the refreshes read nothing), the
   *   update check (none by default) and whether the program loaded the page again after its web
   *   process ended (the window is then left as it is, not hidden for a start in the background)
   */
  constructor({ relay = new RelayClient(), installers = null, updateCheck = () => {}, restored = false } = {}) {
    this.relay = relay;
    this.#restored = restored;
    this.#installers = installers;
    this.#updateCheck = updateCheck;
    setResizable(false).catch(() => {});
  }

  /** Reads the preferences and runs the rest of the start-up. Call once, after the first render. */
  async load() {
    let record;
    try {
      record = await getPrefs();
    } catch (error) {
      console.error(error);
      const file = await prefsFile().catch(() => 'prefs.json');
      this.prefsFailure = { file: String(file), error: errorText(error) };
      return;
    }
    this.#prefsRead = true;
    this.prefs = record;
    this.#hostSaved.known(record);
    startServer().catch(() => {});
    this.relay.connect(OWN_NAME);
    this.relay.onConnect(() => this.#onConnected());
    this.relay.onDisconnect(() => (this.availableHosts = []));
    this.relay.onHostUpdate((data) => this.#onHostsUpdate(data));
    this.relay.onAction((data) => this.#onAction(data));
    this.features = fullFeatures();
    if (this.prefs?.app_launchInBg === true && !this.#restored) hide().catch(() => {});
    setTimeout(() => this.#startupRead(), STARTUP_READ_MS);
    setInterval(() => this.getUpdates(), UPDATE_PERIOD_MS);
  }

  async #startupRead() {
    try {
      await onThemeChanged(() => setTrayPicture('normal'));
      this.version = await getVersion();
    } catch (error) {
      console.error(error);
      return;
    }
    this.#versionRead();
    getName()
      .then((name) => (this.betaBuild = /beta/i.test(String(name))))
      .catch(() => {});
    this.getUpdates();
    setTimeout(() => (this.isInitialized = true), FADE_IN_MS);
  }

  #onConnected() {
    if (!this.zxpVersion) this.refreshZxpInfo();
    if (!this.figmaPluginVersion && this.features.figma_hostConnect) this.refreshFigmaPluginInfo();
    if (!this.uxpVersion && this.features.ps_hostConnect) this.refreshUxpInfo();
  }

  /** The application codes whose hosts the page shows. */
  allowedApps() {
    return [
      'AEFT',
      'ILST',
      ...(this.features.figma_hostConnect ? ['FIGMA'] : []),
      ...(this.features.ps_hostConnect ? ['PHXS'] : []),
    ];
  }

  /** @param {any} data */
  #onHostsUpdate(data) {
    this.#hostSaved.sign(data?.prefs);
    const allowed = this.allowedApps();
    this.availableHosts = parseHostList(data?.hostList, OWN_NAME).filter((h) => allowed.includes(h.app));
    info(`Raw hostlist: ${JSON.stringify(data?.hostList, null, 2)}`);
    info(`Available hosts: ${JSON.stringify(this.availableHosts, null, 2)}`);
    if (this.buttonHide.length === 0) this.buttonHide = textList(this.prefs?.buttonHide) ?? [];
  }

  /** @param {any} data */
  #onAction(data) {
    console.log(data);
    this.#hostSaved.sign(data?.prefs);
    switch (data?.func) {
      case 'OPEN_BUTTON_EDITOR':
        this.activeTab = 'hosts';
        show().catch(() => {});
        break;
      case 'BUTTON_HIDE': {
        const list = textList(data.buttonHide);
        if (list) this.buttonHide = list;
        break;
      }
      case 'OPEN_LINK':
        if (typeof data.url === 'string' && data.url) open(data.url).catch(() => {});
        break;
    }
  }

  /**
   * Saves the whole record; the answer and any failure are ignored.
   * @param {Record<string, unknown>} record
   */
  async updatePrefs(record) {
    await this.#save(record);
  }

  /**
   * Makes `list` the hidden-button list of the page and of its preferences, saves them, and when
   * the save succeeded announces the list to every host.
   * @param {string[]} list
   */
  async updateButtons(list) {
    this.buttonHide = [...list];
    this.prefs.buttonHide = [...list];
    if (await this.#save(this.prefs)) {
      this.relay.msg({ to: 'ALL', data: { func: 'BUTTON_HIDE', buttonHide: [...list] } });
    }
  }

  /** @param {Record<string, unknown>} record answers whether the save succeeded */
  async #save(record) {
    if (!this.#prefsRead) return false;
    const sent = $state.snapshot(record);
    return this.#hostSaved.save(sent, () => savePrefs(sent));
  }

  /** @param {{ delay?: number }} [options] */
  getUpdates(options) {
    try {
      return this.#updateCheck(this, options);
    } catch (error) {
      console.error(error);
    }
  }

  /** The Updates view's check: its result shows 1,200 ms after it arrives. */
  checkFromUpdatesView() {
    return this.getUpdates({ delay: 1200 });
  }

  /** The System view's check: its result shows 600 ms after it arrives, on the Updates view. */
  checkFromSystemView() {
    const checking = this.getUpdates({ delay: 600 });
    this.activeTab = 'updates';
    return checking;
  }

  /** @param {TabId} tab */
  switchTab(tab) {
    this.activeTab = tab;
  }

  /** @param {TabId} tab */
  addNotifyTab(tab) {
    if (this.notifyTabs.includes(tab)) return;
    this.#replaceNotifyTabs([...this.notifyTabs, tab]);
  }

  /** @param {TabId} tab */
  removeNotifyTab(tab) {
    this.#replaceNotifyTabs(this.notifyTabs.filter((t) => t !== tab));
  }

  /** @param {TabId[]} tabs */
  #replaceNotifyTabs(tabs) {
    this.notifyTabs = tabs;
    setTrayPicture(tabs.length > 0 ? 'notify' : 'normal');
  }

  /**
   * The start of a refresh: empties the value, waits `delay` ms and reads it with `read`. Answers
   * the installers, or nothing when the page has none.
   * @param {'zxpVersion' | 'figmaPluginVersion' | 'uxpVersion'} field
   * @param {number} delay
   * @param {(installers: Installers) => Promise<string | null>} read
   */
  async #reread(field, delay, read) {
    const installers = this.#installers;
    this[field] = null;
    if (!installers) return undefined;
    if (delay > 0) await sleep(delay);
    this[field] = await read(installers);
    return installers;
  }

  /** The Adobe extension: read its version; set or clear the "setup" dot; re-install when asked to. */
  async refreshZxpInfo(delay = 0) {
    const installers = await this.#reread('zxpVersion', delay, (i) => i.getZXPDetails());
    if (!installers) return;
    const found = this.zxpVersion;
    await this.#versionKnown;
    if (found !== this.version) this.addNotifyTab('setup');
    else this.removeNotifyTab('setup');
    if (this.prefs.app_autoInstallCep !== true || found === 'not installed' || found === this.version) return;
    if (!(await this.#install(() => installers.installZXP(), installers))) return;
    setTimeout(
      () => this.relay.msg({ to: 'ALL', data: { fromApp: OWN_NAME, fromId: OWN_NAME, func: 'CEP_REFRESH' } }),
      CEP_REFRESH_MS,
    );
    this.zxpVersion = await installers.getZXPDetails();
  }

  /** The local Figma plug-in: read its version; set the "setup" dot; re-install when asked to. */
  async refreshFigmaPluginInfo(delay = 0) {
    const installers = await this.#reread('figmaPluginVersion', delay, (i) => i.getFigmaPluginDetails());
    if (!installers) return;
    const found = this.figmaPluginVersion;
    await this.#versionKnown;
    if (found === 'not installed' || found === this.version) return;
    this.addNotifyTab('setup');
    if (this.prefs.app_autoInstallFigma !== true) return;
    if (!(await this.#install(() => installers.installFigmaPlugin(), installers))) return;
    this.figmaPluginVersion = await installers.getFigmaPluginDetails();
  }

  /** The Photoshop plug-in: its version as the installer agent lists it, or the agent's state. */
  async refreshUxpInfo(delay = 0) {
    await this.#reread('uxpVersion', delay, async (installers) => {
      const { installed, version, error } = await installers.UpiaListParser();
      if (installed) return version ?? '';
      if (error === 'UPIA_NOT_FOUND') return 'UPIA-not-found';
      if (error === 'TIMED_OUT') return 'timed-out';
      if (!error) return 'not installed';
      await writeError(installers, error);
      return 'error';
    });
  }

  /**
   * Runs an install; a failure goes to an error file, whose folder is opened.
   * @param {() => Promise<void>} install
   * @param {Installers} installers
   */
  async #install(install, installers) {
    try {
      await install();
      return true;
    } catch (failure) {
      await writeError(installers, failure);
      return false;
    }
  }
}

/** @param {Installers} installers @param {unknown} failure */
async function writeError(installers, failure) {
  try {
    await installers.writeErrorFile(failure, true);
  } catch (error) {
    console.error(error);
  }
}

/** A list of texts, or nothing for anything else (an absent or null list among them). */
function textList(/** @type {unknown} */ value) {
  return Array.isArray(value) ? value.filter((v) => typeof v === 'string') : undefined;
}

/** The text of a command's error: the program answers a text; anything else is shown as it reads. */
function errorText(/** @type {unknown} */ error) {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
