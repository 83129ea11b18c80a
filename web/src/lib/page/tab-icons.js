// Outlines of the tab icons on a 24-unit box, drawn with a 1.5 stroke in the text colour.

/** A gear wheel of `teeth` teeth around (12, 12). */
function gear(teeth = 8, outer = 9.5, inner = 7.3) {
  const points = [];
  for (let i = 0; i < teeth * 4; i++) {
    const angle = ((i - 0.5) * Math.PI * 2) / (teeth * 4);
    const radius = i % 4 < 2 ? outer : inner;
    points.push(`${(12 + radius * Math.cos(angle)).toFixed(2)} ${(12 + radius * Math.sin(angle)).toFixed(2)}`);
  }
  return `M${points.join('L')}Z`;
}

/** @type {Record<string, string[]>} */
export const TAB_ICONS = {
  // A hexagon seen as a cube: its outline, an inner triangle and lines from the corners to it.
  setup: [
    'M12 2.5l8.25 4.75v9.5L12 21.5l-8.25-4.75v-9.5Z',
    'M12 7.5l4.25 7.25h-8.5Z',
    'M12 2.5v5M20.25 16.75l-4 -2M3.75 16.75l4 -2',
  ],
  // Three small upright boxes: two on the left joined by a bracket to one on the right.
  hosts: ['M3.5 3.5h5v6.5h-5Z', 'M3.5 14h5v6.5h-5Z', 'M15.5 8.75h5v6.5h-5Z', 'M8.5 6.75h3v10.5h-3M11.5 12h4'],
  // An arrow pointing down onto a short base line.
  updates: ['M12 3.5v12.5', 'M7 11.5l5 5 5-5', 'M5.5 20.5h13'],
  // A gear wheel with a round centre.
  about: [gear(), 'M9 12a3 3 0 1 0 6 0a3 3 0 1 0 -6 0Z'],
};
