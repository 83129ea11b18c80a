// The page's own glyph set: one-colour outlines on a 1024-unit grid (y down), drawn together in
// the current text colour. A glyph is looked up by `properties.name`; `code` is its private-use
// code point. Glyphs carry no width: every glyph is 1024 units wide.

/**
 * @typedef {{ paths: string[], attrs: Record<string, string>[], grid: number, tags: string[],
 *   isMulticolor: boolean, isMulticolor2: boolean, width?: number }} GlyphDrawing
 * @typedef {{ name: string, code: number, order: number, id: number, prevSize: number }} GlyphProperties
 * @typedef {{ icon: GlyphDrawing, attrs: Record<string, string>[], properties: GlyphProperties,
 *   setIdx: number, setId: number, iconIdx: number }} GlyphRecord
 * @typedef {{ type?: string, icons: GlyphRecord[], height: number }} IconSet
 */

/** @param {string} name @param {number} index @param {string[]} paths @returns {GlyphRecord} */
function glyph(name, index, paths) {
  return {
    icon: { paths, attrs: [], grid: 16, tags: [name], isMulticolor: false, isMulticolor2: false },
    attrs: [],
    properties: { name, code: 0xe900 + index, order: index + 1, id: index, prevSize: 32 },
    setIdx: 0,
    setId: 1,
    iconIdx: index,
  };
}

/** @type {IconSet} */
export const GlyphSet = {
  type: 'selection',
  height: 1024,
  icons: [
    glyph('trelmora-push-raster', 0, [
      'M64 160h704v704h-704z M128 224v576h576v-576z',
      'M192 288h128v128h-128z',
      'M448 288h128v128h-128z',
      'M320 416h128v128h-128z',
      'M192 544h128v128h-128z',
      'M448 544h128v128h-128z',
      'M800 448L896 448L896 352L1008 512L896 672L896 576L800 576z',
    ]),
    glyph('new-comp', 1, [
      'M64 160h896v704h-896z M112 208v608h800v-608z',
      'M112 288h800v32h-800z',
      'M112 704h800v32h-800z',
      'M176 192h64v64h-64z',
      'M368 192h64v64h-64z',
      'M592 192h64v64h-64z',
      'M784 192h64v64h-64z',
      'M176 768h64v64h-64z',
      'M368 768h64v64h-64z',
      'M592 768h64v64h-64z',
      'M784 768h64v64h-64z',
      'M480 384h64v256h-64z',
      'M384 480h256v64h-256z',
    ]),
    glyph('trelmora-push-update', 2, [
      'M151 381A384 384 0 0 1 845 320L789 352A320 320 0 0 0 211 403z',
      'M960 380L760 330L930 200z',
      'M873 643A384 384 0 0 1 179 704L235 672A320 320 0 0 0 813 621z',
      'M64 644L264 694L94 824z',
    ]),
    glyph('ai-file', 3, [
      'M224 64h400l240 240v656h-640z M280 120v784h528v-536h-184v-184z',
      'M608 80v240h240v-64h-176v-176z',
      'M512 384L640 640L384 640z',
      'M480 640h64v160h-64z',
    ]),
    glyph('swatches', 4, [
      'M96 288a192 192 0 1 0 384 0a192 192 0 1 0 -384 0z',
      'M544 288a192 192 0 1 0 384 0a192 192 0 1 0 -384 0z',
      'M96 736a192 192 0 1 0 384 0a192 192 0 1 0 -384 0z',
      'M544 736a192 192 0 1 0 384 0a192 192 0 1 0 -384 0z',
    ]),
    glyph('guides', 5, [
      'M160 160h704v704h-704z M208 208v608h608v-608z',
      'M0 352h256v48h-256z',
      'M320 352h128v48h-128z',
      'M512 352h192v48h-192z',
      'M768 352h256v48h-256z',
      'M608 0h48v256h-48z',
      'M608 320h48v128h-48z',
      'M608 512h48v192h-48z',
      'M608 768h48v256h-48z',
    ]),
    glyph('trelmora-push', 6, [
      'M64 128h576v256h-64v-192h-448v640h448v-192h64v256h-576z',
      'M320 464L736 464L736 320L992 512L736 704L736 560L320 560z',
    ]),
    glyph('new-artboard', 7, [
      'M192 64h64v192h-64z',
      'M64 192h192v64h-192z',
      'M768 64h64v192h-64z',
      'M768 192h192v64h-192z',
      'M192 768h64v192h-64z',
      'M64 768h192v64h-192z',
      'M768 768h64v192h-64z',
      'M768 768h192v64h-192z',
      'M480 352h64v320h-64z',
      'M352 480h320v64h-320z',
    ]),
    glyph('new-frame', 8, [
      'M256 64h80v896h-80z',
      'M688 64h80v896h-80z',
      'M64 256h896v80h-896z',
      'M64 688h896v80h-896z',
    ]),
    glyph('brindlefax-push', 9, [
      'M320 64h640v512h-640z M376 120v400h528v-400z',
      'M192 192h64v448h512v64h-576z',
      'M64 320h64v448h512v64h-576z',
      'M560 224L800 320L560 416z',
    ]),
    glyph('ps-file', 10, [
      'M224 64h400l240 240v656h-640z M280 120v784h528v-536h-184v-184z',
      'M608 80v240h240v-64h-176v-176z',
      'M336 800L496 544L608 704L672 624L768 800z',
      'M336 400a64 64 0 1 0 128 0a64 64 0 1 0 -128 0z',
    ]),
  ],
};
