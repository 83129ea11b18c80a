import { describe, expect, it, vi } from 'vitest';
import { takeRestoredMark } from './restored.js';

function place(href) {
  const history = { state: { 'sveltekit:history': 3 }, replaceState: vi.fn() };
  return { location: /** @type {any} */ ({ href }), history: /** @type {any} */ (history) };
}

describe('the mark of a load after the web process ended', () => {
  it('is found and taken off the address, the router state kept', () => {
    const where = place('app://localhost/index.html?restored');
    expect(takeRestoredMark(where)).toBe(true);
    expect(where.history.replaceState).toHaveBeenCalledWith({ 'sveltekit:history': 3 }, '', '/index.html');
  });

  it.each(['app://localhost/index.html', 'app://localhost/', 'app://localhost/index.html?other=1#restored'])(
    'is not in %s, and the address stays',
    (href) => {
      const where = place(href);
      expect(takeRestoredMark(where)).toBe(false);
      expect(where.history.replaceState).not.toHaveBeenCalled();
    },
  );
});
