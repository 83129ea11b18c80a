import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { svelteTesting } from '@testing-library/svelte/vite';
import { defineConfig } from 'vite';

// The maker's hosts, set by the program's build (config/CMakeLists.txt); placeholders otherwise.
const host = (name, fallback) => JSON.stringify(process.env[name] || fallback);

export default defineConfig({
  define: {
    __TRELMORA_FEED_HOST__: host('TRELMORA_FEED_HOST', 'developer.example.invalid'),
    __TRELMORA_LINK_HOST__: host('TRELMORA_LINK_HOST', 'links.example.invalid'),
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
