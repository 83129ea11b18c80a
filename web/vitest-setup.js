import '@testing-library/jest-dom/vitest';

// jsdom reads its default style sheet at the first computed style a document asks for, which every
// query by role does: read it here, once per test file, rather than inside the first test.
if (typeof window !== 'undefined') window.getComputedStyle(document.documentElement);
