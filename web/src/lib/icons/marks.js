// The two-letter marks of the host application tiles, as stroked outlines on the 96-unit tile.
const A = 'M22 66L33 30L44 66M26.5 54H39.5';

export const MARK_AE = `${A}M54 54H72A9 9 0 1 0 68 62`;
export const MARK_AI = `${A}M60 46V66M60 34V35`;
export const MARK_PS = 'M26 66V30H37A10 10 0 0 1 37 50H26M72 46C69 42 58 42 58 48C58 54 73 52 73 59C73 66 61 67 57 62';
