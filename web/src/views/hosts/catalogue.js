// The host-panel buttons that the user can hide, by pair of host applications, and the list of
// hidden items ("<group prefix>-<button id>", compared as whole, case-sensitive texts).

/**
 * @typedef {{ id: string, label: string, icon: string, visible: boolean }} PanelButton
 * @typedef {{ firstName: string, secondName: string, prefix: string, buttons: PanelButton[] }} ButtonGroup
 * @typedef {Record<string, boolean>} Flags
 */

/** @param {string} id @param {string} label @param {string} icon @param {boolean} [offered] */
const button = (id, label, icon, offered = true) => (offered ? [{ id, label, icon, visible: true }] : []);

/**
 * The catalogue offered with these flags, in display order (17 buttons with every flag on).
 * @param {Flags} features
 * @returns {ButtonGroup[]}
 */
export function buildCatalogue(features) {
  const on = (/** @type {string} */ flag) => features?.[flag] === true;
  /** @type {ButtonGroup[]} */
  const groups = [
    {
      firstName: 'ILST',
      secondName: 'AEFT',
      prefix: 'AEFT-ILST',
      buttons: [
        ...button('rasterize', 'Rasterize selection', 'trelmora-push-raster', on('layerRasterize')),
        ...button('new_comp', 'New Ae comp', 'new-comp'),
        ...button('update_props', 'Update properties', 'trelmora-push-update'),
        ...button('import_ai', 'Import Ai file', 'ai-file', on('ai_importFile')),
        ...button('swatches', 'Swatches', 'swatches'),
        ...button('guides', 'Guides', 'guides'),
        ...button('ae_ai', 'Push Ae selection to Ai', 'trelmora-push'),
        ...button('new_artboard', 'New Ai artboard', 'new-artboard'),
      ],
    },
  ];
  if (on('figma_hostConnect')) {
    groups.push({
      firstName: 'FIGMA',
      secondName: 'AEFT',
      prefix: 'AEFT-FIGMA',
      buttons: [
        ...button('rasterize', 'Rasterize selection', 'trelmora-push-raster', on('layerRasterize')),
        ...button('new_comp', 'New Ae comp', 'new-comp'),
        ...button('new_artboard', 'New Figma frame', 'new-frame'),
      ],
    });
  }
  if (on('ps_hostConnect')) {
    groups.push({
      firstName: 'PHXS',
      secondName: 'AEFT',
      prefix: 'AEFT-PHXS',
      buttons: [
        ...button('brindlefax', 'Frame sequence', 'brindlefax-push', on('ps_brindlefax')),
        ...button('rasterize', 'Rasterize selection', 'trelmora-push-raster'),
        ...button('new_comp', 'New Ae comp', 'new-comp'),
        ...button('new_artboard', 'New Ps document', 'new-artboard'),
        ...button('import_Ps', 'Import Ps file', 'ps-file'),
        ...button('guides', 'Guides', 'guides'),
      ],
    });
  }
  return groups;
}

/**
 * A deep copy of the catalogue whose buttons are visible unless the list holds their item.
 * @param {ButtonGroup[]} catalogue
 * @param {unknown} hidden
 * @returns {ButtonGroup[]}
 */
export function withHidden(catalogue, hidden) {
  const items = new Set(Array.isArray(hidden) ? hidden : []);
  return catalogue.map((group) => ({
    ...group,
    buttons: group.buttons.map((b) => ({ ...b, visible: !items.has(`${group.prefix}-${b.id}`) })),
  }));
}

/**
 * The hidden items of the groups, in catalogue order, each once.
 * @param {ButtonGroup[]} groups
 */
export function hiddenItems(groups) {
  return groups.flatMap((group) => group.buttons.filter((b) => !b.visible).map((b) => `${group.prefix}-${b.id}`));
}

/**
 * The hosts by application code, codes in order of first appearance, hosts in list order.
 * @template {{ app: string }} H
 * @param {H[]} hosts
 * @returns {[string, H[]][]}
 */
export function hostsByApp(hosts) {
  /** @type {Map<string, H[]>} */
  const map = new Map();
  for (const host of hosts ?? []) {
    const list = map.get(host.app);
    if (list) list.push(host);
    else map.set(host.app, [host]);
  }
  return [...map];
}
