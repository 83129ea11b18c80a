// The install, reinstall and uninstall flows of the sections whose plug-in is a folder of files
// unpacked from its package (the Adobe extension, the Figma plug-in).
import { requireComplete, writeErrorFile } from '$lib/plugins/HostPluginInstaller.js';

/**
 * @param {{
 *   installPlugin: () => Promise<{ path: string, error: unknown }[]>,
 *   uninstallPlugin: () => Promise<unknown>,
 *   refresh: () => unknown,
 *   begin: (text: string) => void,
 *   installFailed: (failure: unknown) => void,
 * }} parts `begin` shows a step's text; `installFailed` shows a failed install.
 */
export function pluginActions({ installPlugin, uninstallPlugin, refresh, begin, installFailed }) {
  return {
    async install() {
      begin('Installing...');
      try {
        requireComplete(await installPlugin());
        await refresh();
      } catch (failure) {
        installFailed(failure);
      }
    },

    // A failed update or reinstall writes its error file and keeps its step's text.
    async reinstall() {
      begin('Reinstalling...');
      try {
        await uninstallPlugin();
        requireComplete(await installPlugin());
        await refresh();
      } catch (failure) {
        writeErrorFile(failure, true);
      }
    },

    async uninstall() {
      begin('Uninstalling...');
      await uninstallPlugin();
      await Promise.resolve(refresh()).catch(() => {});
    },
  };
}
