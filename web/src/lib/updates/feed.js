// The release feed: cached in pellicott.json, replaced by the maker's published feed when online.
import dayjs from 'dayjs';
import { emptyFeed } from '$lib/schemas/index.js';
import { readConfigFile, writeConfigFile } from './config-file.js';
import { FEED_URL } from '$lib/sites.js';

export const FEED_FILE = 'pellicott.json';
/** The feed request is given up after this long. */
export const FEED_TIMEOUT_MS = 15000;
/** Larger feed bodies are refused. */
export const FEED_MAX_BYTES = 4 * 1024 * 1024;
/** Releases dated within this many calendar days count as new. */
export const NEW_RELEASE_DAYS = 42;

const text = (value) => (typeof value === 'string' ? value : '');

/**
 * The feed as the page reads it: a missing or malformed `releases` is an empty list, a release
 * that is not a record is dropped, and fields of the wrong type read as empty texts. Other keys
 * pass untouched.
 */
export function readFeed(value) {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) throw new Error('the feed is not a record');
  const releases = Array.isArray(value.releases) ? value.releases : [];
  return {
    ...value,
    releases: releases
      .filter((r) => r !== null && typeof r === 'object' && !Array.isArray(r))
      .map((r) => ({
        ...r,
        version: text(r.version),
        date: text(r.date),
        title: text(r.title),
        body: text(r.body),
        url: text(r.url),
        ...(r.new === true ? { new: true } : {}),
      })),
  };
}

/**
 * Whether a release is new: its `new` is true, or its date (the start of that calendar day, local
 * time) is later than `now` minus 42 calendar days. A date that cannot be read is not new.
 */
export function isNewRelease(release, now = new Date()) {
  if (release?.new === true) return true;
  const day = dayjs(release?.date ?? '');
  if (!release?.date || !day.isValid()) return false;
  return day.startOf('day').isAfter(dayjs(now).subtract(NEW_RELEASE_DAYS, 'day'));
}

/** Marks the new releases of a feed (the mark is only ever added). */
export function markNewReleases(feed, now = new Date()) {
  return { ...feed, releases: feed.releases.map((r) => (isNewRelease(r, now) ? { ...r, new: true } : r)) };
}

async function fetchFeed(fetchImpl) {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(new Error('the feed request timed out')), FEED_TIMEOUT_MS);
  try {
    const answer = await fetchImpl(FEED_URL, { signal: abort.signal, cache: 'no-store' });
    const length = Number(answer.headers?.get?.('content-length'));
    if (length > FEED_MAX_BYTES) throw new Error('the feed is too large');
    const body = await answer.text();
    if (body.length > FEED_MAX_BYTES) throw new Error('the feed is too large');
    return JSON.parse(body);
  } finally {
    clearTimeout(timer);
  }
}

/**
 * The cached feed, replaced by the fetched one when the page is online and the fetch succeeds (the
 * fetched feed is then written to the cache without waiting). Never rejects.
 * @param {{ online?: () => boolean, fetchImpl?: typeof fetch, now?: Date }} [options]
 */
export async function fetchReleaseFeed({
  online = () => navigator.onLine,
  fetchImpl = (...args) => fetch(...args),
  now = new Date(),
} = {}) {
  let cached;
  try {
    cached = readFeed(JSON.parse(await readConfigFile(FEED_FILE)));
  } catch (error) {
    console.log('error reading pellicott.json', error);
    cached = emptyFeed();
  }
  if (!online()) return markNewReleases(cached, now);
  try {
    const fetched = await fetchFeed(fetchImpl);
    const feed = readFeed(fetched);
    writeConfigFile(FEED_FILE, fetched);
    return markNewReleases(feed, now);
  } catch (error) {
    console.log('error fetching latest version', error);
    return markNewReleases(cached, now);
  }
}
