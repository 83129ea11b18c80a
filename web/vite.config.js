import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { svelteTesting } from '@testing-library/svelte/vite';
import { defineConfig } from 'vite';
import { readFileSync } from 'node:fs';

// The program's version has one source, the repository's VERSION file; the page receives it as the
// build-time constant __TRELMORA_VERSION__ (package.json's "version" is npm metadata only).
const version = readFileSync(new URL('../VERSION', import.meta.url), 'utf8').trim();

// The host of the maker's developer site, set by the program's build (config/CMakeLists.txt);
// a placeholder otherwise.
const feedHost = JSON.stringify(process.env.TRELMORA_FEED_HOST || 'developer.example.invalid');

export default defineConfig({
  define: {
    __TRELMORA_VERSION__: JSON.stringify(version),
    __TRELMORA_FEED_HOST__: feedHost,
  },
  // svelteTesting() makes Vitest resolve Svelte's browser build for component tests.
  plugins: [tailwindcss(), sveltekit(), ...(process.env.VITEST ? [svelteTesting()] : [])],
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  test: {
    include: ['src/**/*.test.{js,ts}'],
    environment: 'jsdom',
    setupFiles: ['./vitest-setup.js'],
  },
});
