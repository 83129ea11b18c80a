// @vitest-environment node
// The Hosts view in a real browser: the built page with a stand-in for the program's bridge, the
// real relay and two host clients. A user hides "Swatches" and saves.
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { harnessBuilt, joinHost, prefsFileOf, startRelay } from '../../test-support/relay-harness.js';
import { CHROMIUM, CHROMIUM_ARGS } from '../../test-support/chromium.js';
import { PAGE_DIR, servePage } from '../../test-support/page-server.js';

const ready = harnessBuilt && existsSync(join(PAGE_DIR, 'index.html')) && existsSync(CHROMIUM);

describe.skipIf(!ready)('the Hosts view in a browser', () => {
  /** @type {Awaited<ReturnType<typeof startRelay>>} */
  let relay;
  /** @type {Awaited<ReturnType<typeof servePage>>} */
  let site;
  /** @type {import('playwright-core').BrowserContext} */
  let browser;
  /** @type {string} */
  let profile;
  /** @type {ReturnType<typeof prefsFileOf>} */
  let prefs;

  beforeAll(async () => {
    relay = await startRelay();
    prefs = prefsFileOf(relay.home);
    site = await servePage();
    profile = mkdtempSync(join(tmpdir(), 'trelmora-page-browser-'));
    browser = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: [...CHROMIUM_ARGS],
    });
  }, 30000);

  afterAll(async () => {
    await browser?.close();
    await site?.close();
    await relay?.stop();
    if (profile) rmSync(profile, { recursive: true, force: true });
  });

  /** The built page in the program's window size, its commands answered as the program does. */
  async function openPage() {
    const page = await browser.newPage();
    await page.setViewportSize({ width: 800, height: 480 });
    // The program's commands as they answer, on the preferences file the relay uses.
    await page.exposeFunction('__programCall', (/** @type {string} */ cmd, /** @type {string} */ argsText) => {
      const args = JSON.parse(argsText);
      if (cmd === 'get_prefs') return prefs.read();
      if (cmd === 'save_prefs') return prefs.write(args.prefs) ?? null;
      if (cmd === 'plugin:window|theme') return 'light';
      if (cmd === 'plugin:app|version') return '2.7.3';
      if (cmd === 'plugin:app|name') return 'Trelmora';
      return null;
    });
    await page.addInitScript((port) => {
      const program = /** @type {any} */ (window);
      program.__TRELMORA__ = {
        os: { platform: 'linux', type: 'linux', version: '6.1.0' },
        invoke: (/** @type {string} */ cmd, args = {}) => program.__programCall(cmd, JSON.stringify(args)),
        listen: async () => () => {},
      };
      // The relay of this test listens on its own port.
      const Socket = window.WebSocket;
      program.WebSocket = class extends Socket {
        constructor(/** @type {string} */ url) {
          super(url.replace(':61803', `:${port}`));
        }
      };
    }, relay.port);
    await page.goto(site.url);
    return page;
  }

  it('shows the connected hosts and announces the saved hidden-button list', async () => {
    const page = await openPage();
    const aeft = await joinHost(relay.port, 'AEFT-Main');
    const ilst = await joinHost(relay.port, 'ILST-Doc');
    await page.getByRole('button', { name: 'Hosts' }).click();
    await page.getByRole('heading', { name: 'Currently connected' }).waitFor();
    expect(
      await page.locator('[data-app]').evaluateAll((cards) => cards.map((c) => c.getAttribute('data-app'))),
    ).toEqual(['AEFT', 'ILST']);
    expect(await page.locator('[data-app]').allInnerTexts()).toEqual(['Main', 'Doc']);

    await page.getByRole('button', { name: 'Edit plugin button visibility' }).click();
    await page.locator('[data-group="AEFT-ILST"]').getByText('Swatches', { exact: true }).click();
    const after = aeft.frames.length;
    await page.getByRole('button', { name: 'Save' }).click();
    const action = await aeft.next((f) => f.type === 'action', after);
    expect(action.from).toBe('VESPRA');
    expect(action.data.func).toBe('BUTTON_HIDE');
    expect(action.data.buttonHide).toEqual(['AEFT-ILST-swatches']);
    expect(action.data.prefs.buttonHide).toEqual(['AEFT-ILST-swatches']);
    expect(prefs.read().buttonHide).toEqual(['AEFT-ILST-swatches']);
    expect((await ilst.next((f) => f.type === 'action')).data.buttonHide).toEqual(['AEFT-ILST-swatches']);
    aeft.close();
    ilst.close();
  }, 60000);

  it('keeps its layout for names of any length: the icon keeps its size, the name wraps', async () => {
    const page = await openPage();
    const names = [
      `AEFT-${'Composition'.repeat(20)}`, // within the longest name the relay takes (256 bytes)
      'ILST-Poster for the spring campaign final version 3 with the revised colours and the new logo.ai',
      'PHXS-Short',
    ];
    const hosts = [];
    for (const name of names) hosts.push(await joinHost(relay.port, name));
    await page.getByRole('button', { name: 'Hosts' }).click();
    // Only these hosts are listed (those of the test before have left).
    await expect.poll(() => page.locator('[data-app] > div').allInnerTexts()).toEqual(names.map((n) => n.slice(5)));
    const shots = process.env.TRELMORA_PAGE_SHOTS;
    if (shots) {
      // The page fades in once its start-up read is done.
      await page.locator('.isInitialized').waitFor();
      await page.screenshot({ path: join(shots, 'hosts-long-names.png'), animations: 'disabled' });
    }

    const layout = await page.locator('[data-app] > div').evaluateAll((rows) =>
      rows.map((row) => {
        const [icon, name] = /** @type {HTMLElement[]} */ ([...row.children]);
        const box = row.getBoundingClientRect();
        const text = name.getBoundingClientRect();
        return {
          name: name.textContent,
          icon: icon.getBoundingClientRect().width,
          inside: text.left >= box.left && text.right <= box.right + 0.5,
          lines: Math.round(text.height / parseFloat(getComputedStyle(name).lineHeight)),
        };
      }),
    );
    expect(layout.map((r) => r.name)).toEqual(names.map((n) => n.slice(5)));
    for (const row of layout) {
      expect(row.icon).toBe(40);
      expect(row.inside).toBe(true);
    }
    // The long names take several lines; the short one one.
    expect(layout.map((r) => r.lines > 1)).toEqual([true, true, false]);
    // No part of the panel reaches past the window's edge.
    const list = page.locator('[aria-label="Connected hosts"] .overflow-y-auto');
    expect(await list.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
    expect(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth)).toBe(true);
    for (const host of hosts) host.close();
  }, 60000);
});
