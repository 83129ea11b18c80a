// @vitest-environment node
// The Updates view with the real update flow in Debian's Chromium: the program's bridge is answered
// by this test, and so is every network request of the page (the release feed; anything else is
// refused, so nothing reaches a CDN).
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, beforeEach, afterEach, describe, expect, it } from 'vitest';
import { CHROMIUM, CHROMIUM_ARGS } from '../../test-support/chromium.js';

const web = fileURLToPath(new URL('../../..', import.meta.url));
const ORIGIN = 'http://harness.test';
const feedOf = (releases) => ({ releases, news: [], betaNews: [], betaIcons: null });
const FEED = feedOf([
  {
    version: '2.7.3',
    date: '2025-03-05',
    title: 'Faster exports',
    body: 'Exports are **quicker**',
    url: 'https://example.com/2.7.3',
    new: true,
  },
  { version: '2.7.2', date: '', title: 'Fixes', body: 'Bugs', url: '' },
  { version: '2.7.1', date: '2020-01-01', title: 'Older', body: 'Old', url: '' },
]);
// How long a state of the page may take to come on a loaded machine.
const SETTLED = { timeout: 20000 };
// Pages that notes embed come from here; the test counts the requests for each path.
const FRAMES = 'http://frames.test';

let out;
let browser;
beforeAll(async () => {
  out = mkdtempSync(join(tmpdir(), 'trelmora-harness-'));
  await build({
    configFile: join(web, 'src/test-support/browser/vite.config.js'),
    build: { outDir: out },
    logLevel: 'silent',
  });
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: [...CHROMIUM_ARGS],
  });
}, 120000);
afterAll(async () => {
  await browser?.close();
  if (out) rmSync(out, { recursive: true, force: true });
});

/** A page of the harness with the program's answers in `program` (by command) and the feed `feed`. */
async function open({ offline = false, program = {}, feed = FEED } = {}) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const calls = [];
  const blocked = [];
  const served = [];
  const framed = [];
  const answers = {
    'plugin:path|resolve_directory': ({ directory }) => `/home/u/${directory}`,
    'plugin:path|join': ({ paths }) => paths.join('/'),
    'plugin:fs|read_text_file': () => Promise.reject('No such file or directory (os error 2)'),
    'plugin:fs|exists': () => false,
    'plugin:fs|mkdir': () => null,
    'plugin:fs|write_text_file': () => null,
    'plugin:process|restart': () => null,
    'plugin:updater|check': () => null,
    ...program,
  };
  await page.exposeFunction('__programCall', async (cmd, args) => {
    calls.push({ cmd, args, at: Date.now() });
    const answer = answers[cmd];
    if (!answer) throw new Error(`Command ${cmd} not found`);
    return answer(args, page);
  });
  await page.addInitScript(() => {
    const listeners = new Map();
    window.__TRELMORA__ = {
      os: { platform: 'linux', type: 'linux', version: '6.1.0' },
      invoke: (cmd, args) => window.__programCall(cmd, args ?? {}),
      async listen(event, handler) {
        if (!listeners.has(event)) listeners.set(event, new Set());
        listeners.get(event).add(handler);
        return () => listeners.get(event).delete(handler);
      },
      emit(event, payload) {
        for (const handler of listeners.get(event) ?? []) handler(payload);
      },
    };
  });
  await context.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    if (url.origin === ORIGIN) {
      served.push(url.pathname);
      return route.fulfill({ path: join(out, decodeURIComponent(url.pathname)) });
    }
    if (url.host === 'developer.example.invalid' && url.pathname === '/pellicott/index.json') {
      return route.fulfill({ contentType: 'application/json', body: JSON.stringify(feed) });
    }
    if (url.origin === FRAMES) {
      framed.push(url.pathname);
      return route.fulfill({ contentType: 'text/html', body: `<p>${url.pathname}</p>` });
    }
    blocked.push(url.href);
    return route.abort();
  });
  // The online flag is the harness's, not the machine's: a machine (or a private network
  // namespace) without a default route reads as offline.
  await page.addInitScript((online) => {
    Object.defineProperty(Navigator.prototype, 'onLine', { configurable: true, get: () => online });
  }, !offline);
  if (offline) await context.setOffline(true);
  await page.goto(`${ORIGIN}/updates/index.html`);
  return { page, context, calls, blocked, served, framed };
}

const emit = (page, payload) =>
  page.evaluate((p) => window.__TRELMORA__.emit('trelmora://updater-progress', p), payload);

let opened;
beforeEach(() => {
  opened = null;
});
afterEach(async () => {
  if (opened) {
    expect(opened.blocked).toEqual([]);
    await opened.context.close();
  }
});

describe('Updates view in Chromium', { timeout: 30000 }, () => {
  it('offline: the notice, a busy check button, no updater call', async () => {
    opened = await open({ offline: true });
    const { page, calls } = opened;
    await page.getByText('Looks like you are offline').waitFor();
    await expect(page.getByRole('button', { name: 'Check for updates' }).getAttribute('class')).resolves.toContain(
      'disabled',
    );
    expect(calls.filter((c) => c.cmd === 'plugin:updater|check')).toHaveLength(0);
  });

  it('up to date: the freshest-version line, the releases of the feed, a check with its delay', async () => {
    opened = await open();
    const { page } = opened;
    const fresh = page.locator('.freshest');
    await expect.poll(() => fresh.evaluate((e) => getComputedStyle(e).opacity)).toBe('1');
    await page.getByRole('button', { name: /Faster exports/ }).click();
    await page.getByText('Mar 5, 2025 - v2.7.3').waitFor();
    await expect(page.locator('.markdown strong').first().textContent()).resolves.toBe('quicker');

    await page.getByRole('button', { name: 'Check for updates' }).click();
    await page.getByRole('button', { name: 'Checking...' }).waitFor();
    await expect.poll(() => page.locator('.spinner-panel').evaluate((e) => e.style.height)).toBe('384px');
    await page.getByRole('button', { name: 'Check for updates' }).waitFor({ timeout: 5000 });
    // The spinner and its player come from the page's own files.
    expect(opened.served).toContain('/rive/magicspinner.riv');
    expect(opened.served.some((p) => p.endsWith('.wasm'))).toBe(true);
  });

  it('available: the offer with its notes and the updates dot; download with progress to the restart', async () => {
    let release;
    opened = await open({
      program: {
        'plugin:updater|check': () => ({
          version: '2.8.0',
          currentVersion: '2.7.3',
          body: '## Faster\n- one\n- two',
          date: '',
        }),
        'plugin:updater|download_and_install': async (_, page) => {
          await emit(page, { event: 'Started', data: { contentLength: 1000 } });
          await emit(page, { event: 'Progress', data: { chunkLength: 400 } });
          await new Promise((resolve) => (release = resolve));
          await emit(page, { event: 'Progress', data: { chunkLength: 600 } });
          await emit(page, { event: 'Finished', data: null });
          return null;
        },
      },
    });
    const { page, calls } = opened;
    await page.getByText('New update available 🥳').waitFor();
    await page.getByRole('heading', { level: 2, name: 'Faster' }).waitFor();
    await expect(page.getByTestId('dots').textContent()).resolves.toBe('updates');

    await page.getByRole('button', { name: 'Download and install 2.8.0' }).click();
    const bar = page.getByRole('progressbar');
    await expect.poll(() => bar.getAttribute('aria-valuenow')).toBe('40');
    await page.getByRole('button', { name: 'Downloading...' }).click(); // a second click starts nothing
    release();
    await expect.poll(() => bar.getAttribute('aria-valuenow')).toBe('100');
    await expect.poll(() => calls.filter((c) => c.cmd === 'plugin:process|restart').length).toBe(1);
    expect(calls.filter((c) => c.cmd === 'plugin:updater|download_and_install')).toHaveLength(1);
    const installed = calls.find((c) => c.cmd === 'plugin:updater|download_and_install').at;
    const restarted = calls.find((c) => c.cmd === 'plugin:process|restart').at;
    expect(restarted - installed).toBeGreaterThanOrEqual(400);
  });

  it('a failed download is shown and can be tried again', async () => {
    let attempts = 0;
    opened = await open({
      program: {
        'plugin:updater|check': () => ({ version: '2.8.0', body: 'notes' }),
        'plugin:updater|download_and_install': async (_, page) => {
          attempts += 1;
          await emit(page, { event: 'Started', data: { contentLength: null } });
          throw new Error('Failed to verify the update: the signature does not match the file');
        },
      },
    });
    const { page } = opened;
    await page.getByRole('button', { name: 'Download and install 2.8.0' }).click();
    await page.getByRole('alert').filter({ hasText: 'the signature does not match the file' }).waitFor();
    await page.getByRole('button', { name: 'Download and install 2.8.0' }).click();
    await expect.poll(() => attempts).toBe(2);
  });

  const header = (page, title) => page.getByRole('button', { name: new RegExp(`^${title}`) });
  const expanded = (page, title) => header(page, title).getAttribute('aria-expanded');

  it('lists the releases in order with the NEW badge, one open at a time', async () => {
    opened = await open();
    const { page } = opened;
    await header(page, 'Older').waitFor();
    const titles = await page.locator('.release .header').allTextContents();
    expect(titles.map((t) => t.replace(/\s+/g, ' ').trim())).toEqual(['Faster exports NEW', 'Fixes', 'Older']);

    await header(page, 'Faster exports').click();
    await expect.poll(() => expanded(page, 'Faster exports'), SETTLED).toBe('true');
    await page.getByText('Mar 5, 2025 - v2.7.3').waitFor();
    await page.getByRole('button', { name: 'Learn more' }).waitFor();
    await header(page, 'Fixes').click();
    await expect.poll(() => expanded(page, 'Fixes'), SETTLED).toBe('true');
    expect(await expanded(page, 'Faster exports')).toBe('false');
    // A release without a date has no date line, one without an address no link.
    await page.locator('.release.open').getByText('Bugs').waitFor();
    expect(await page.locator('.release.open').getByText(/ - v/).count()).toBe(0);
    expect(await page.getByRole('button', { name: 'Learn more' }).count()).toBe(0);
    await header(page, 'Fixes').click();
    await expect.poll(() => page.locator('.release.open').count(), SETTLED).toBe(0);
  });

  it.each([{}, { releases: 'x' }, feedOf([])])('shows no releases for the feed %j', async (feed) => {
    opened = await open({ feed });
    const { page } = opened;
    await page.getByText('Newest features').waitFor();
    await expect.poll(() => opened.calls.some((c) => c.cmd === 'plugin:fs|write_text_file'), SETTLED).toBe(true);
    expect(await page.locator('.release').count()).toBe(0);
  });

  it("loads a release's frames only while it is open, and the offered update's with the tab", async () => {
    const frameLine = (name) => `![iframe](${FRAMES}/${name} | 300 150)`;
    opened = await open({
      feed: feedOf([
        { version: '2', date: '', title: 'Two', body: `${frameLine('two')}\n${frameLine('two-b')}`, url: '' },
        { version: '1', date: '', title: 'One', body: frameLine('one'), url: '' },
        { version: '0', date: '', title: '', body: frameLine('untitled'), url: '' },
      ]),
      program: { 'plugin:updater|check': () => ({ version: '3', body: frameLine('offer') }) },
    });
    const { page, framed } = opened;
    await page.frameLocator('iframe').getByText('/offer').waitFor();
    await header(page, 'One').waitFor();
    expect(framed).toEqual(['/offer']);

    await header(page, 'Two').click();
    await expect.poll(() => [...framed].sort(), SETTLED).toEqual(['/offer', '/two', '/two-b']);
    await expect.poll(() => page.locator('.release iframe').count(), SETTLED).toBe(2);
    await header(page, 'Two').click();
    await expect.poll(() => page.locator('.release iframe').count(), SETTLED).toBe(0);
    await header(page, 'One').click();
    await expect.poll(() => page.locator('.release iframe').count(), SETTLED).toBe(1);
    // The frame is in the page before its request reaches the server.
    await expect.poll(() => framed.filter((p) => p === '/one'), SETTLED).toEqual(['/one']);
  });

  it('draws a screenful of a 35,000-release feed, and any release of it on scrolling', async () => {
    const count = 35000;
    const feed = feedOf(
      Array.from({ length: count }, (_, i) => ({
        version: `1.0.${i}`,
        date: '2020-01-01',
        title: `Release ${i}`,
        body: `Fixes **${i}**`,
        url: '',
      })),
    );
    expect(JSON.stringify(feed).length).toBeLessThan(4 * 1024 * 1024);
    opened = await open({ feed });
    const { page } = opened;
    await header(page, 'Release 0').waitFor();
    const drawn = await page.locator('.release').count();
    expect(drawn).toBeGreaterThan(3);
    expect(drawn).toBeLessThan(100);
    // No notes are rendered until a release is opened.
    expect(await page.locator('.release .markdown').count()).toBe(0);

    await page.locator('.releases').evaluate((list) => (list.scrollTop = list.scrollHeight));
    await header(page, `Release ${count - 1}`).click();
    await page
      .locator('.release.open strong')
      .getByText(`${count - 1}`)
      .waitFor();
    expect(await page.locator('.release').count()).toBeLessThan(100);
  });
});
