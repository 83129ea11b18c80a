// Installing each package the build made, from the call to the version read that follows it, over
// real folders through the bridge fake (the page's own share of an install; the program's bridge
// adds its round trips). Run: npx vitest bench --run src/lib/plugins
import { afterAll, bench, describe } from 'vitest';
import {
  getFigmaPluginDetails,
  getManualUXPDetails,
  getZXPDetails,
  installFigmaPlugin,
  installManualUXP,
  installZXP,
} from './HostPluginInstaller.js';
import { builtPackages, packagesAt, tempFolders } from '../../test-support/test-folders.js';

const t = tempFolders(builtPackages() ?? packagesAt('2.7.3'));
afterAll(() => t.cleanup());

// BENCH_SMOKE (the CTest run that only checks that the benchmark still runs): each case once.
const options = process.env.BENCH_SMOKE ? { time: 0, iterations: 1, warmupTime: 0, warmupIterations: 0 } : {};

describe('install and read back', () => {
  bench(
    'Adobe extension',
    async () => {
      await installZXP();
      await getZXPDetails();
    },
    options,
  );
  bench(
    'manual Photoshop copy',
    async () => {
      await installManualUXP();
      await getManualUXPDetails();
    },
    options,
  );
  bench(
    'Figma plug-in',
    async () => {
      await installFigmaPlugin();
      await getFigmaPluginDetails();
    },
    options,
  );
});
