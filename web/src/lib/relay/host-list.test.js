// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { parseHostList } from './host-list.js';

const list = (/** @type {string[]} */ ...names) => names.map((hostName, i) => ({ id: `id${i}`, hostName }));
const names = (/** @type {{ hostName: string }[]} */ entries) => entries.map((e) => e.hostName);

describe('parseHostList', () => {
  it('drops the own name, "-UI" names and repeats, then sorts by application', () => {
    const entries = parseHostList(
      list('VESPRA', 'AEFT-Main', 'AEFT-Main', 'ILST-UI', 'PHXS-Docs', 'FIGMA-Desk', 'XYZ-Tool'),
      'VESPRA',
    );
    expect(entries).toEqual([
      { id: 'id1', hostName: 'AEFT-Main', app: 'AEFT', name: 'Main' },
      { id: 'id5', hostName: 'FIGMA-Desk', app: 'FIGMA', name: 'Desk' },
      { id: 'id4', hostName: 'PHXS-Docs', app: 'PHXS', name: 'Docs' },
      { id: 'id6', hostName: 'XYZ-Tool', app: 'XYZ', name: 'Tool' },
    ]);
  });

  it.each([
    ['AEFT-Render-2', 'AEFT', 'Render-2'],
    ['AEFT', 'AEFT', 'AEFT'],
    ['ILST-ui', 'ILST', 'ui'],
    ['-x', '', 'x'],
    ['AEFT-', 'AEFT', ''],
    ['<b>AEFT</b>-"x"', '<b>AEFT</b>', '"x"'],
  ])('%s gives app %s and name %s', (hostName, app, name) => {
    expect(parseHostList(list(hostName), 'VESPRA')).toEqual([{ id: 'id0', hostName, app, name }]);
  });

  it('keeps the relay order among hosts of one application', () => {
    expect(names(parseHostList(list('ILST-b', 'AEFT-z', 'ILST-a', 'AEFT-a', 'AEFT-m'), 'VESPRA'))).toEqual([
      'AEFT-z',
      'AEFT-a',
      'AEFT-m',
      'ILST-b',
      'ILST-a',
    ]);
  });

  it.each([
    ['only the page itself', list('VESPRA')],
    ['not a list', { hostName: 'AEFT-x' }],
    ['nothing', undefined],
    ['items without a text name', [null, 5, { id: 'a' }, { hostName: 7 }]],
  ])('%s gives no entries', (_, hostList) => {
    expect(parseHostList(hostList, 'VESPRA')).toEqual([]);
  });

  it('handles thousands of hosts', () => {
    const many = list(...Array.from({ length: 5000 }, (_, i) => `${['PHXS', 'AEFT', 'ILST'][i % 3]}-${i}`));
    const entries = parseHostList(many, 'VESPRA');
    expect(entries).toHaveLength(5000);
    expect(entries[0].hostName).toBe('AEFT-1');
    expect(entries[4999].hostName).toBe('PHXS-4998');
  });
});
