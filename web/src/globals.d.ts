// The program's version from the repository's VERSION file, set by vite.config.js at build time.
declare const __TRELMORA_VERSION__: string;
