// Test support: stands in for @rive-app/canvas under jsdom, which cannot load the player's
// WebAssembly engine. A player "loads" at once and has no inputs.
export class Rive {
  /** @param {{ onLoad?: () => void }} options */
  constructor({ onLoad }) {
    queueMicrotask(() => onLoad?.());
  }
  resizeDrawingSurfaceToCanvas() {}
  stateMachineInputs() {
    return [];
  }
  cleanup() {}
}

export const RuntimeLoader = { setWasmUrl() {}, setWasmFallbackUrl() {} };
