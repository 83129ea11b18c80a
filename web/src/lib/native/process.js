// Process control: restart the program (the same executable and arguments).
import { invoke } from './bridge.js';

export const restart = () => invoke('plugin:process|restart');
