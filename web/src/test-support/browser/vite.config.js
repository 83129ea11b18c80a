// Builds the browser harnesses of the page's views (*/index.html here) into one folder.
import { svelte } from '@sveltejs/vite-plugin-svelte';
import tailwindcss from '@tailwindcss/vite';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

const here = (path) => fileURLToPath(new URL(path, import.meta.url));

export default defineConfig({
  root: here('.'),
  base: './',
  publicDir: here('../../../static'),
  plugins: [tailwindcss(), svelte()],
  resolve: { alias: { $lib: here('../../lib') } },
  define: { __TRELMORA_FEED_HOST__: JSON.stringify('developer.example.invalid') },
  build: { rollupOptions: { input: { updates: here('updates/index.html') } }, emptyOutDir: true },
  logLevel: 'warn',
});
