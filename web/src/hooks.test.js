// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { reroute } from './hooks.js';

describe('reroute', () => {
  it.each([
    ['/index.html', '/'],
    ['/', undefined],
    ['/hosts', undefined],
  ])('maps %s to %s', (path, expected) => {
    expect(reroute({ url: new URL(`app://localhost${path}`) })).toBe(expected);
  });
});
