import '@testing-library/jest-dom/vitest';

// jsdom reads its default style sheet at the first computed style a document asks for, which every
// query by role does: read it here, once per test file, rather than inside the first test.
if (typeof window !== 'undefined') window.getComputedStyle(document.documentElement);

// jsdom lays nothing out and has no ResizeObserver: a stand-in that never reports, as for elements
// whose sizes never change. What depends on real sizes is tested in Chromium.
if (typeof window !== 'undefined' && !window.ResizeObserver) {
  window.ResizeObserver = class ResizeObserver {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
}
