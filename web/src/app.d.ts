// Globals the program provides to the page.
declare global {
  interface Window {
    /** The program's bridge, injected before the page's own scripts run. */
    __TRELMORA__?: any;
  }
}

export {};
