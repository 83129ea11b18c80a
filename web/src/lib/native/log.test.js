// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { MAX_RECORD_BYTES, boundedRecord } from './log.js';

const bytes = (/** @type {string} */ text) => new TextEncoder().encode(text).length;
const mark = (/** @type {number} */ total) => ` [... record cut, ${total} bytes in all]`;

describe('boundedRecord', () => {
  const hostList = `Raw hostlist: ${JSON.stringify([{ hostName: 'AEFT-Main', id: 'abc' }], null, 2)}`;
  const a = 'a'.repeat(MAX_RECORD_BYTES);

  it.each([
    ['a real host list keeps its indented form', hostList, hostList],
    ['a message at the bound', a, a],
    ['a message of wide characters at the bound', 'é'.repeat(MAX_RECORD_BYTES / 2), 'é'.repeat(MAX_RECORD_BYTES / 2)],
    ['one byte over', `${a}b`, a.slice(0, MAX_RECORD_BYTES - mark(16385).length) + mark(16385)],
    ['a megabyte', 'm'.repeat(1 << 20), 'm'.repeat(MAX_RECORD_BYTES - mark(1 << 20).length) + mark(1 << 20)],
  ])('%s', (_, message, kept) => {
    expect(boundedRecord(message)).toBe(kept);
  });

  it.each([
    ['two-byte', 'é'],
    ['three-byte', '€'],
    ['four-byte', '😀'],
    ['mixed with lone surrogates', 'a\ud800é\udc00😀'],
  ])('cuts %s characters whole and stays within the bound, mark included', (_, character) => {
    const message = character.repeat(MAX_RECORD_BYTES);
    const kept = boundedRecord(message);
    const total = bytes(message);
    expect(kept.endsWith(mark(total))).toBe(true);
    const text = kept.slice(0, -mark(total).length);
    expect(message.startsWith(text)).toBe(true);
    // No surrogate pair is split.
    const last = text.charCodeAt(text.length - 1);
    const next = message.charCodeAt(text.length);
    expect(last >= 0xd800 && last < 0xdc00 && next >= 0xdc00 && next < 0xe000).toBe(false);
    expect(bytes(kept)).toBeLessThanOrEqual(MAX_RECORD_BYTES);
    expect(bytes(kept)).toBeGreaterThan(MAX_RECORD_BYTES - bytes(character));
  });
});
