// @vitest-environment node
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { spinnerBytes } from '../../../scripts/make-spinner.js';

const shipped = new URL('../../../static/rive/magicspinner.riv', import.meta.url);

describe('spinner animation', () => {
  it('is the file that the script makes', () => {
    expect(new Uint8Array(readFileSync(fileURLToPath(shipped)))).toEqual(spinnerBytes());
  });

  it('loads in the player with its state machine and its "Loading" input', async () => {
    const { RuntimeLoader } = await import('@rive-app/canvas');
    const wasm = readFileSync(
      fileURLToPath(new URL('../../../node_modules/@rive-app/canvas/rive.wasm', import.meta.url)),
    );
    RuntimeLoader.setWasmFallbackUrl(null);
    RuntimeLoader.setWasmBinary(wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength));
    const rive = await RuntimeLoader.awaitInstance();
    const file = await rive.load(spinnerBytes());
    expect(file).not.toBeNull();
    const artboard = file.defaultArtboard();
    expect(artboard.stateMachineCount()).toBe(1);
    const machine = artboard.stateMachineByIndex(0);
    expect(machine.name).toBe('State Machine 1');
    const instance = new rive.StateMachineInstance(machine, artboard);
    expect(instance.inputCount()).toBe(1);
    expect(instance.input(0).name).toBe('Loading');
    await expect(rive.load(new Uint8Array([1, 2, 3]))).resolves.toBeNull();
  });
});
