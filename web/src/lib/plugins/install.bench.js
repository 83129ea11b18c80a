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

describe('install and read back', () => {
  bench('Adobe extension', async () => {
    await installZXP();
    await getZXPDetails();
  });
  bench('manual Photoshop copy', async () => {
    await installManualUXP();
    await getManualUXPDetails();
  });
  bench('Figma plug-in', async () => {
    await installFigmaPlugin();
    await getFigmaPluginDetails();
  });
});
