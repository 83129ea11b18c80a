// The page's lint: ESLint's and the Svelte plugin's recommended rules, with layout left to Prettier.
import js from '@eslint/js';
import svelte from 'eslint-plugin-svelte';
import { defineConfig } from 'eslint/config';
import globals from 'globals';
import svelteConfig from './svelte.config.js';

export default defineConfig([
  { ignores: ['build/', '.svelte-kit/', 'static/'] },
  js.configs.recommended,
  svelte.configs.recommended,
  svelte.configs.prettier,
  {
    languageOptions: {
      globals: { ...globals.browser, __TRELMORA_VERSION__: 'readonly', __TRELMORA_FEED_HOST__: 'readonly' },
    },
    // A variable whose name starts with "_" is deliberately unused (a component's accepted inputs).
    rules: { 'no-unused-vars': ['error', { varsIgnorePattern: '^_' }] },
  },
  // What runs under Node: the build's configuration and scripts, the tests and their support.
  {
    files: ['*.config.js', 'scripts/**', 'src/**/*.test.js', 'src/**/*.bench.js', 'src/test-support/**'],
    languageOptions: { globals: globals.node },
  },
  { files: ['**/*.svelte', '**/*.svelte.js'], languageOptions: { parserOptions: { svelteConfig } } },
]);
