// Writes the Updates view's spinner animation, static/rive/magicspinner.riv: a ring with a gap
// that turns once a second while the state machine's input "Loading" is true and rests, dimmed,
// while it is false. The state machine "State Machine 1" starts by itself.
//
//   node scripts/make-spinner.js [output]
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const varuint = (n) => {
  const out = [];
  do {
    let byte = n & 0x7f;
    n = Math.floor(n / 128);
    if (n > 0) byte |= 0x80;
    out.push(byte);
  } while (n > 0);
  return out;
};
const float = (x) => {
  const b = new Uint8Array(4);
  new DataView(b.buffer).setFloat32(0, x, true);
  return [...b];
};
const colour = (argb) => {
  const b = new Uint8Array(4);
  new DataView(b.buffer).setUint32(0, argb >>> 0, true);
  return [...b];
};
const string = (s) => {
  const bytes = [...new TextEncoder().encode(s)];
  return [...varuint(bytes.length), ...bytes];
};

// Property encoders by kind.
const uint = (key, v) => [...varuint(key), ...varuint(v)];
const flt = (key, v) => [...varuint(key), ...float(v)];
const str = (key, v) => [...varuint(key), ...string(v)];
const bool = (key, v) => [...varuint(key), v ? 1 : 0];
const col = (key, v) => [...varuint(key), ...colour(v)];

const object = (type, ...properties) => [...varuint(type), ...properties.flat(), 0];

const TYPE = {
  backboard: 23,
  artboard: 1,
  shape: 3,
  ellipse: 4,
  stroke: 24,
  solidColor: 18,
  trimPath: 47,
  linearAnimation: 31,
  keyedObject: 25,
  keyedProperty: 26,
  keyFrameDouble: 30,
  stateMachine: 53,
  bool: 59,
  layer: 57,
  entry: 63,
  any: 62,
  exit: 64,
  animationState: 61,
  transition: 65,
  boolCondition: 71,
};
const ROTATION = 15;
const OPACITY = 18;

export function spinnerBytes() {
  const keyframe = (frame, value) => object(TYPE.keyFrameDouble, uint(67, frame), uint(68, 1), flt(70, value));
  const body = [
    object(TYPE.backboard),
    object(TYPE.artboard, str(4, 'Spinner'), flt(7, 64), flt(8, 64), uint(236, 0)),
    object(TYPE.shape, uint(5, 0), flt(13, 32), flt(14, 32)), // 1
    object(TYPE.ellipse, uint(5, 1), flt(20, 44), flt(21, 44)), // 2
    object(TYPE.stroke, uint(5, 1), flt(47, 6), uint(48, 1)), // 3
    object(TYPE.solidColor, uint(5, 3), col(37, 0xff38bdf8)), // 4
    object(TYPE.trimPath, uint(5, 3), flt(114, 0), flt(115, 0.7), flt(116, 0), uint(117, 1)), // 5
    // animation 0: one turn a second
    object(TYPE.linearAnimation, str(55, 'spin'), uint(56, 60), uint(57, 60), uint(59, 1)),
    object(TYPE.keyedObject, uint(51, 1)),
    object(TYPE.keyedProperty, uint(53, ROTATION)),
    keyframe(0, 0),
    keyframe(60, 2 * Math.PI),
    object(TYPE.keyedObject, uint(51, 1)),
    object(TYPE.keyedProperty, uint(53, OPACITY)),
    keyframe(0, 1),
    keyframe(60, 1),
    // animation 1: at rest, dimmed
    object(TYPE.linearAnimation, str(55, 'idle'), uint(56, 60), uint(57, 60), uint(59, 1)),
    object(TYPE.keyedObject, uint(51, 1)),
    object(TYPE.keyedProperty, uint(53, OPACITY)),
    keyframe(0, 0.35),
    keyframe(60, 0.35),
    object(TYPE.stateMachine, str(55, 'State Machine 1')),
    object(TYPE.bool, str(138, 'Loading'), bool(141, true)),
    object(TYPE.layer, str(138, 'Layer 1')),
    object(TYPE.entry), // state 0
    object(TYPE.transition, uint(151, 3)),
    object(TYPE.any), // state 1
    object(TYPE.exit), // state 2
    object(TYPE.animationState, uint(149, 0)), // state 3: spinning
    object(TYPE.transition, uint(151, 4)),
    object(TYPE.boolCondition, uint(155, 0), uint(156, 1)), // Loading is false
    object(TYPE.animationState, uint(149, 1)), // state 4: resting
    object(TYPE.transition, uint(151, 3)),
    object(TYPE.boolCondition, uint(155, 0), uint(156, 0)), // Loading is true
  ];
  const header = [...new TextEncoder().encode('RIVE'), ...varuint(7), ...varuint(0), ...varuint(0), 0];
  return new Uint8Array([...header, ...body.flat()]);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const out = process.argv[2] ?? fileURLToPath(new URL('../static/rive/magicspinner.riv', import.meta.url));
  writeFileSync(out, spinnerBytes());
}
