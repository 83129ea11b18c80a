import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../../test-support/fake-bridge.js';
import { parseUpiaList, UpiaListParser } from './upia.js';

const header = ['Status    Extension Name    Version', '=========================================='];
const list = (...lines) => lines.join('\n');

describe('parseUpiaList', () => {
  it.each([
    ['empty output', '', { installed: false }],
    [
      'one group, enabled',
      list('1 extension installed for Photoshop (ver 25.0.0)', ...header, 'Enabled    Trelmora 2    2.7.3'),
      { installed: true, version: '2.7.3' },
    ],
    [
      'CR LF line ends as collected (CR LF LF)',
      [
        '2 extensions installed for Photoshop (ver 25.0.0)',
        ...header,
        'Enabled    Other    1.0.0',
        'Enabled    Trelmora 2    2.7.1',
        '',
      ].join('\r\n\n'),
      { installed: true, version: '2.7.1' },
    ],
    [
      'odd spacing: tabs and long runs',
      list('1 extension installed for Photoshop (ver 25.0.0)', '   Enabled \t  Trelmora 2\t\t2.7.0   '),
      { installed: true, version: '2.7.0' },
    ],
    [
      'Disabled does not count',
      list('1 extension installed for Photoshop (ver 25.0.0)', ...header, 'Disabled    Trelmora 2    2.7.3'),
      { installed: false },
    ],
    [
      'name in capitals',
      list('1 extension installed for Photoshop (ver 25.0.0)', 'Enabled    TRELMORA 2    2.7.3'),
      { installed: true, version: '2.7.3' },
    ],
    [
      'other names only',
      list(
        '2 extensions installed for Photoshop (ver 25.0.0)',
        'Enabled    Trelmora    2.7.3',
        'Enabled    Trelmora 22    1.0.0',
      ),
      { installed: false },
    ],
    [
      'two applications: the later line wins',
      list(
        '1 extension installed for Photoshop (ver 25.0.0)',
        'Enabled    Trelmora 2    2.6.0',
        '1 extension installed for Photoshop (Beta) (ver 26.0.0)',
        'Enabled    Trelmora 2    2.7.3',
      ),
      { installed: true, version: '2.7.3' },
    ],
    [
      'single spaces between columns',
      list('1 extension installed for Photoshop (ver 25.0.0)', 'Enabled Trelmora 2 2.7.3'),
      { installed: false },
    ],
    ['a matching line before any group line', list('Enabled    Trelmora 2    2.7.3'), { installed: false }],
    [
      'group line that is not whole',
      list('Note: 1 extension installed for Photoshop (ver 25.0.0)', 'Enabled    Trelmora 2    2.7.3'),
      { installed: false },
    ],
    [
      'header-like line with Enabled skipped',
      list(
        '1 extension installed for Photoshop (ver 25.0.0)',
        'Enabled    Extension Name    9.9.9',
        'Enabled    Trelmora 2    2.7.3',
      ),
      { installed: true, version: '2.7.3' },
    ],
    [
      'version column kept as listed',
      list('1 extension installed for Photoshop (ver 25.0.0)', 'Enabled    Trelmora 2    2.7.3 (beta)    extra'),
      { installed: true, version: '2.7.3 (beta)' },
    ],
  ])('%s', (_, output, expected) => {
    expect(parseUpiaList(output)).toEqual(expected);
  });
});

describe('UpiaListParser', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['UPIA_NOT_FOUND', 'UPIA_NOT_FOUND'],
    ['TIMED_OUT', 'TIMED_OUT'],
    ['', 'unknown error'],
    ['agent said no', 'agent said no'],
  ])('a failed list %j answers error %j and logs the call', async (failure, error) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const fake = installFakeBridge({
      call_upia: () => {
        throw failure;
      },
      'plugin:log|log': () => null,
    });
    expect(await UpiaListParser()).toEqual({ installed: false, error });
    expect(fake.callsOf('call_upia')).toEqual([{ cmd: 'call_upia', args: { action: 'list' } }]);
    expect(fake.callsOf('plugin:log|log').map((c) => c.args.message)).toEqual([
      'UPIA list called',
      `UPIA list failed: ${failure}`,
    ]);
  });

  it('answers the listed version and logs the output', async () => {
    const output = '1 extension installed for Photoshop (ver 25.0.0)\nEnabled    Trelmora 2    2.7.3\n';
    const fake = installFakeBridge({ call_upia: () => output, 'plugin:log|log': () => null });
    expect(await UpiaListParser()).toEqual({ installed: true, version: '2.7.3' });
    expect(fake.callsOf('plugin:log|log').map((c) => [c.args.level, c.args.message])).toEqual([
      [3, 'UPIA list called'],
      [3, `UPIA list executed successfully: ${output}`],
    ]);
  });
});
