// Test support: the real relay (build/bin/relay-harness) on a free port with a temporary home,
// and a plain WebSocket host client for it.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { WebSocket } from 'undici';

/** The harness: $RELAY_HARNESS (set by CTest), else the default build tree's. */
export const HARNESS = process.env.RELAY_HARNESS ?? resolve(import.meta.dirname, '../../../build/bin/relay-harness');
export const harnessBuilt = existsSync(HARNESS);

export async function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const address = /** @type {import('node:net').AddressInfo} */ (server.address());
      server.close(() => done(address.port));
    });
  });
}

/**
 * Starts the relay (on a free port unless one is given) and resolves once it listens.
 * @param {number} [port]
 * @returns {Promise<{ port: number, home: string, stop: () => Promise<void> }>}
 */
export async function startRelay(port) {
  const home = mkdtempSync(join(tmpdir(), 'trelmora-page-relay-'));
  port ??= await freePort();
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
  };
  const child = spawn(HARNESS, ['--port', String(port)], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  await new Promise((done, fail) => {
    let out = '';
    const timer = setTimeout(() => fail(new Error(`relay did not start: ${out}`)), 10000);
    child.stderr.on('data', (chunk) => (out += chunk));
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('WebSocket server is running')) {
        clearTimeout(timer);
        done(undefined);
      }
    });
    child.once('exit', (code) => fail(new Error(`relay ended with ${code}: ${out}`)));
  });
  const stop = async () => {
    if (child.exitCode === null) {
      const ended = new Promise((done) => child.once('exit', done));
      child.kill('SIGTERM');
      await ended;
    }
    rmSync(home, { recursive: true, force: true });
  };
  return { port, home, stop };
}

/**
 * A host plug-in stand-in: joins the relay as `hostName` and records every frame it receives.
 * @param {number} port
 * @param {string} hostName
 */
export async function joinHost(port, hostName) {
  /** @type {any[]} */
  const frames = [];
  /** @type {Set<() => void>} */
  const waiters = new Set();
  const socket = new WebSocket(`ws://localhost:${port}`);
  socket.onmessage = (event) => {
    frames.push(JSON.parse(String(event.data)));
    for (const wake of waiters) wake();
  };
  await new Promise((done, fail) => {
    socket.onopen = done;
    socket.onerror = fail;
  });
  socket.send(JSON.stringify({ type: 'join-trelmora', data: { hostName } }));
  const host = {
    frames,
    /** @param {Record<string, unknown>} frame */
    send: (frame) => socket.send(JSON.stringify(frame)),
    /**
     * Resolves with the first received frame (from `after` on) that `match` accepts.
     * @param {(frame: any) => boolean} match
     */
    next(match, after = 0, ms = 5000) {
      return new Promise((done, fail) => {
        const look = () => {
          const found = frames.slice(after).find(match);
          if (!found) return;
          waiters.delete(look);
          clearTimeout(timer);
          done(found);
        };
        const timer = setTimeout(() => {
          waiters.delete(look);
          fail(new Error(`no matching frame in ${JSON.stringify(frames)}`));
        }, ms);
        waiters.add(look);
        look();
      });
    },
    close: () => socket.close(),
  };
  await host.next((f) => f.type === 'connected');
  return host;
}

/** Collects what the four callbacks receive. */
export function watch(/** @type {RelayClient} */ client) {
  /** @type {{ connect: any[], disconnect: any[], hostUpdate: any[], action: any[] }} */
  const seen = { connect: [], disconnect: [], hostUpdate: [], action: [] };
  client.onConnect((d) => seen.connect.push(d));
  client.onDisconnect((e) => seen.disconnect.push(e));
  client.onHostUpdate((d) => seen.hostUpdate.push(d));
  client.onAction((d) => seen.action.push(d));
  return seen;
}

/** The program's default preferences record. */
export const DEFAULT_PREFS = Object.freeze({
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
  app_latestVersion: '',
  buttonHide: [],
  ae_relativeExport: true,
  ae_relativePath: './Trelmora',
  ae_addHiddenFillStroke: true,
  imageExport_scale: 2,
  ps_losslessColors: false,
});

/**
 * The preferences file of a relay's home, holding `record`, with the program's two preference
 * commands on it.
 * @param {string} home
 */
export function prefsFileOf(home, record = DEFAULT_PREFS) {
  const file = join(home, '.config/Quillmere/Trelmora/Config/prefs.json');
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, JSON.stringify(record, null, 2));
  return {
    file,
    read: () => JSON.parse(readFileSync(file, 'utf8')),
    /** @param {unknown} prefs */
    write: (prefs) => writeFileSync(file, JSON.stringify(prefs, null, 2)),
  };
}
