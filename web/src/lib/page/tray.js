// The tray picture follows the notification dots and the window's theme.
import { switchTrayIcon } from '$lib/native/commands.js';
import { theme } from '$lib/native/window.js';

/**
 * Sets the tray picture for "notify" (a dot is shown) or "normal": the dark picture when the
 * window's theme is "dark", the light one otherwise. Sends nothing when the theme cannot be read;
 * the command's answer is not awaited.
 * @param {'notify' | 'normal'} state
 */
export async function setTrayPicture(state) {
  let current;
  try {
    current = await theme();
  } catch {
    return;
  }
  const scheme = current === 'dark' ? 'dark' : 'light';
  const name = `${state === 'notify' ? 'notify' : 'default'}-${scheme}`;
  switchTrayIcon(name).catch(() => {});
}
