import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppPage } from '$lib/page/app-page.svelte.js';
import {
  getFigmaPluginDetails,
  getZXPDetails,
  UpiaListParser,
  writeErrorFile,
} from '$lib/plugins/HostPluginInstaller.js';
import { tempFolders } from '../../test-support/test-folders.js';
import SetupHarness from '../../test-support/SetupHarness.svelte';
import SetupView from './SetupView.svelte';

const FEATURES = { ps_hostConnect: true, figma_hostConnect: true };
let t;
let view;
let props;

/** Renders the view over real folders; the refreshes read the versions as the page shell does. */
function show(values = {}) {
  props = {
    prefs: { app_launchInBg: false, app_autoInstallCep: false, app_autoInstallFigma: false },
    zxpVersion: null,
    uxpVersion: null,
    figmaPluginVersion: null,
    features: FEATURES,
    version: '2.7.3',
    updatePrefs: vi.fn(),
    ...values,
  };
  const refresh = (key, read) =>
    vi.fn(async () => {
      view.rerender({ [key]: null });
      const value = await read();
      view.rerender({ [key]: value });
    });
  props.refreshZxpInfo = refresh('zxpVersion', getZXPDetails);
  props.refreshFigmaPluginInfo = refresh('figmaPluginVersion', getFigmaPluginDetails);
  // The Photoshop value is the page shell's own reading of the agent's list.
  const page = new AppPage({ installers: /** @type {any} */ ({ UpiaListParser, writeErrorFile }) });
  props.refreshUxpInfo = refresh('uxpVersion', async () => (await page.refreshUxpInfo(), page.uxpVersion));
  view = render(SetupView, { props });
  return view;
}

const section = (id) => within(document.getElementById(id));
// The action buttons of a section's state block, by their names; the section's links and its
// refresh button are buttons too, and are not among them.
const ACTION = /^(Install|Update|Reinstall|Uninstall|Show manual install folder)/;
const actions = (id) =>
  section(id)
    .queryAllByRole('button', { name: ACTION })
    .map((b) => b.textContent.trim());
const stateOf = (id) => document.getElementById(id).querySelector('[data-state]').dataset.state;
const errorFiles = () => t.tree('config/Quillmere/Trelmora/logs');
const LOGS = () => t.at('config', 'Quillmere', 'Trelmora', 'logs');

beforeEach(() => {
  t = tempFolders();
  Object.assign(t.fake.handlers, {
    'plugin:autostart|is_enabled': () => false,
    'plugin:autostart|enable': () => null,
    'plugin:autostart|disable': () => null,
    'plugin:shell|open': () => null,
    call_upia: () => {
      throw 'UPIA_NOT_FOUND';
    },
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  t.cleanup();
  vi.restoreAllMocks();
});

describe('Adobe extension section', () => {
  it.each([
    [null, 'checking', ['Checking...'], []],
    ['not installed', 'needs-install', [], ['Install 2.7.3 Adobe extension']],
    [
      '2.6.0',
      'needs-update',
      ['The installed version (2.6.0) is out of date and needs to be updated'],
      ['Update to 2.7.3', 'Uninstall'],
    ],
    [
      '0.0.0',
      'needs-update',
      ['The installed version (0.0.0) is out of date and needs to be updated'],
      ['Update to 2.7.3', 'Uninstall'],
    ],
    [
      '2.7.3',
      'up-to-date',
      ['2.7.3 extension is installed', 'Auto-update when app updates'],
      ['Uninstall 2.7.3 extension'],
    ],
    [
      '3.0.0',
      'needs-downgrade',
      ['The installed extension does not match this version (2.7.3) and must be reinstalled.'],
      ['Reinstall 2.7.3', 'Uninstall 2.7.3'],
    ],
  ])('value %j shows %s', (zxpVersion, state, texts, buttons) => {
    show({ zxpVersion });
    expect(stateOf('zxp')).toBe(state);
    for (const text of texts) expect(section('zxp').getByText(text)).toBeInTheDocument();
    expect(actions('zxp')).toEqual(buttons);
  });

  it('Install unpacks the package and shows the version read', async () => {
    show({ zxpVersion: 'not installed' });
    await fireEvent.click(screen.getByRole('button', { name: 'Install 2.7.3 Adobe extension' }));
    await waitFor(() => expect(stateOf('zxp')).toBe('up-to-date'));
    expect(t.read('config/Adobe/CEP/extensions/Trelmora/CSXS/manifest.xml')).toContain('2.7.3');
    expect(errorFiles()).toEqual([]);
  });

  it('an install refused with "Permission denied" shows the permissions message and writes no error file', async () => {
    t.fake.handlers['plugin:fs|mkdir'] = () => {
      throw 'Permission denied (os error 13)';
    };
    show({ zxpVersion: 'not installed' });
    await fireEvent.click(screen.getByRole('button', { name: /^Install/ }));
    await waitFor(() =>
      expect(
        section('zxp').getByText('Trelmora does not have permissions to install the extension'),
      ).toBeInTheDocument(),
    );
    await fireEvent.click(section('zxp').getByRole('button', { name: 'Trouble shoot' }));
    expect(t.fake.callsOf('plugin:shell|open').map((c) => c.args.path)).toEqual([
      expect.stringMatching(/\/zxp-permissions-error$/),
    ]);
    expect(stateOf('zxp')).toBe('error');
    expect(errorFiles()).toEqual([]);
  });

  it('any other install failure shows the logged error, writes an error file and opens its folder', async () => {
    t.fake.handlers['plugin:fs|read_file'] = () => {
      throw 'No such file or directory (os error 2)';
    };
    show({ zxpVersion: 'not installed' });
    await fireEvent.click(screen.getByRole('button', { name: /^Install/ }));
    await waitFor(() => expect(section('zxp').getByText('An error occurred. Check the logs.')).toBeInTheDocument());
    await waitFor(() => expect(errorFiles()).toHaveLength(1));
    expect(t.services.opened).toEqual([LOGS()]);
  });

  it('an install that could not write some files is shown as failed, not as installed', async () => {
    const write = t.fake.handlers['plugin:fs|write_file'];
    t.fake.handlers['plugin:fs|write_file'] = (args, options) => {
      if (args.path.endsWith('index.html')) throw 'No space left on device (os error 28)';
      return write(args, options);
    };
    show({ zxpVersion: 'not installed' });
    await fireEvent.click(screen.getByRole('button', { name: /^Install/ }));
    await waitFor(() => expect(section('zxp').getByText('An error occurred. Check the logs.')).toBeInTheDocument());
    await waitFor(() => expect(errorFiles()).toHaveLength(1));
    const [file] = errorFiles();
    expect(JSON.parse(t.read(`config/Quillmere/Trelmora/logs/${file}`)).error).toMatch(
      /1 plugin file\(s\) could not be written: .*index\.html: No space left on device/,
    );
  });

  it('a failed update writes an error file, opens its folder and stays at "Reinstalling..." with the refresh unusable', async () => {
    t.write('config/Adobe/CEP/extensions/Trelmora/CSXS/manifest.xml', '<X Version="2.6.0"/>');
    t.fake.handlers['plugin:fs|read_file'] = () => {
      throw 'Input/output error (os error 5)';
    };
    show({ zxpVersion: '2.6.0' });
    await fireEvent.click(screen.getByRole('button', { name: 'Update to 2.7.3' }));
    await waitFor(() => expect(errorFiles()).toHaveLength(1));
    expect(t.services.opened).toEqual([LOGS()]);
    expect(section('zxp').getByText('Reinstalling...')).toBeInTheDocument();
    const refresh = screen.getByRole('button', { name: 'Refresh Adobe extension status' });
    expect(refresh).toHaveClass('disabled');
    await fireEvent.click(refresh);
    expect(props.refreshZxpInfo).not.toHaveBeenCalled();
  });

  it('Uninstall removes the extension and leaves automatic install on and saved', async () => {
    t.write('config/Adobe/CEP/extensions/Trelmora/CSXS/manifest.xml', '<X Version="2.7.3"/>');
    show({ zxpVersion: '2.7.3' });
    await fireEvent.click(screen.getByRole('button', { name: 'Uninstall 2.7.3 extension' }));
    await waitFor(() => expect(stateOf('zxp')).toBe('needs-install'));
    expect(t.exists('config/Adobe/CEP/extensions/Trelmora')).toBe(false);
    expect(props.updatePrefs).toHaveBeenCalledWith(expect.objectContaining({ app_autoInstallCep: true }));
  });

  it('the toggle switches automatic install and saves the whole record', async () => {
    show({ zxpVersion: '2.7.3' });
    await fireEvent.click(section('zxp').getByLabelText('Auto-update when app updates'));
    expect(props.updatePrefs).toHaveBeenCalledWith({
      app_launchInBg: false,
      app_autoInstallCep: true,
      app_autoInstallFigma: false,
    });
  });

  it('refresh: a click reads again; with Alt it opens the folder (or its fallback) without reading', async () => {
    show({ zxpVersion: '2.7.3' });
    const refresh = screen.getByRole('button', { name: 'Refresh Adobe extension status' });
    await fireEvent.click(refresh, { altKey: true });
    expect(props.refreshZxpInfo).not.toHaveBeenCalled();
    await waitFor(() => expect(t.services.opened).toEqual([t.at('config', 'Adobe', 'CEP', 'extensions')]));
    await fireEvent.click(refresh);
    expect(props.refreshZxpInfo).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(stateOf('zxp')).toBe('needs-install'));
  });
});

describe('Photoshop section', () => {
  it.each([
    [null, 'checking', ['Checking...'], []],
    ['not installed', 'needs-install', [], ['Install 2.7.3 Photoshop plugin']],
    [
      '2.6.0',
      'needs-update',
      ['The installed version (2.6.0) is out of date and needs to be updated'],
      ['Update to 2.7.3', 'Uninstall'],
    ],
    ['2.7.3', 'up-to-date', ['2.7.3 plugin is installed', 'Auto-update when app updates'], ['Uninstall 2.7.3 plugin']],
    [
      '3.0.0',
      'needs-downgrade',
      ['The installed plugin does not match this version (2.7.3) and must be reinstalled.'],
      ['Reinstall 2.7.3', 'Uninstall 2.7.3'],
    ],
    ['timed-out', 'timed-out', ['Version check timed out. Try again.'], []],
    ['error', 'error', ['An error occurred. Check the logs.'], []],
  ])('value %j shows %s', (uxpVersion, state, texts, buttons) => {
    show({ uxpVersion });
    expect(stateOf('uxp')).toBe(state);
    for (const text of texts) expect(section('uxp').getByText(text)).toBeInTheDocument();
    expect(actions('uxp')).toEqual(buttons);
    expect(screen.getByRole('button', { name: 'Refresh Photoshop plugin status' }).classList.contains('disabled')).toBe(
      state === 'checking',
    );
  });

  it('without the agent: manual mode unpacks the copy into the configuration folder and shows its folder', async () => {
    show({ uxpVersion: 'UPIA-not-found' });
    expect(stateOf('uxp')).toBe('UXP-manual-mode');
    expect(section('uxp').getByText('UXP manual install mode 🤓')).toBeInTheDocument();
    const button = await section('uxp').findByRole('button', { name: 'Show manual install folder' });
    expect(
      section('uxp').getByText('The Trelmora plugin has been extracted to the config folder for manual installation.'),
    ).toBeInTheDocument();
    expect(JSON.parse(t.read('config/Quillmere/Trelmora/Trelmora UXP plugin/manifest.json')).version).toBe('2.7.3');
    await fireEvent.click(button);
    await waitFor(() =>
      expect(t.services.opened).toEqual([t.at('config', 'Quillmere', 'Trelmora', 'Trelmora UXP plugin')]),
    );
  });

  it('manual mode waits for the application version before it compares the copy with it', async () => {
    show({ uxpVersion: 'UPIA-not-found', version: '' });
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(t.exists('config/Quillmere/Trelmora/Trelmora UXP plugin')).toBe(false);
    view.rerender({ version: '2.7.3' });
    await section('uxp').findByRole('button', { name: 'Show manual install folder' });
    expect(JSON.parse(t.read('config/Quillmere/Trelmora/Trelmora UXP plugin/manifest.json')).version).toBe('2.7.3');
  });

  it('manual mode whose package is missing shows the error and opens the error folder', async () => {
    t.fake.handlers['plugin:fs|read_file'] = () => {
      throw 'No such file or directory (os error 2)';
    };
    show({ uxpVersion: 'UPIA-not-found' });
    await waitFor(() => expect(stateOf('uxp')).toBe('error'));
    await waitFor(() => expect(errorFiles()).toHaveLength(1));
    expect(t.services.opened).toEqual([LOGS()]);
  });

  it('Install runs the agent, then reads the list again', async () => {
    t.fake.handlers.call_upia = ({ action }) =>
      action === 'install'
        ? 'ok'
        : '1 extension installed for Photoshop (ver 25.0.0)\r\n\nEnabled    Trelmora 2    2.7.3\r\n\n';
    show({ uxpVersion: 'not installed' });
    await fireEvent.click(screen.getByRole('button', { name: 'Install 2.7.3 Photoshop plugin' }));
    await waitFor(() => expect(stateOf('uxp')).toBe('up-to-date'));
    expect(t.fake.callsOf('call_upia').map((c) => c.args.action)).toEqual(['install', 'list']);
  });

  it.each([
    ['Update to 2.7.3', '2.6.0', ['remove']],
    ['Uninstall', '2.6.0', ['remove']],
    ['Install 2.7.3 Photoshop plugin', 'not installed', ['install']],
  ])(
    '%s: a failing agent shows the error and writes an error file, its folder opened',
    async (name, uxpVersion, actions) => {
      t.fake.handlers.call_upia = () => {
        throw 'agent exited with 3';
      };
      show({ uxpVersion });
      await fireEvent.click(screen.getByRole('button', { name }));
      await waitFor(() => expect(stateOf('uxp')).toBe('error'));
      expect(t.fake.callsOf('call_upia').map((c) => c.args.action)).toEqual(actions);
      await waitFor(() => expect(errorFiles()).toHaveLength(1));
      expect(t.services.opened).toEqual([LOGS()]);
    },
  );

  it('its toggle shows and switches the Adobe extension preference', async () => {
    show({
      uxpVersion: '2.7.3',
      prefs: { app_launchInBg: false, app_autoInstallCep: true, app_autoInstallFigma: false },
    });
    const toggle = section('uxp').getByLabelText('Auto-update when app updates');
    expect(toggle).toBeChecked();
    await fireEvent.click(toggle);
    expect(props.updatePrefs).toHaveBeenCalledWith(expect.objectContaining({ app_autoInstallCep: false }));
  });

  it('the refresh button sets "Checking..." and leaves manual mode when the agent answers', async () => {
    t.fake.handlers.call_upia = () => '';
    show({ uxpVersion: 'timed-out' });
    await fireEvent.click(screen.getByRole('button', { name: 'Refresh Photoshop plugin status' }));
    expect(props.refreshUxpInfo).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(stateOf('uxp')).toBe('needs-install'));
  });
});

describe('Figma section', () => {
  it.each([
    [null, 'checking', ['Checking...'], []],
    [
      'not installed',
      'needs-install',
      ['If you are unable to install plugins from the Figma Community, install the plugin locally in Figma desktop.'],
      ['Install plugin locally'],
    ],
    [
      '2.6.0',
      'needs-update',
      ['The installed version (2.6.0) is out of date and needs to be updated'],
      ['Update to 2.7.3', 'Uninstall'],
    ],
    [
      '3.0.0',
      'needs-downgrade',
      ['The locally installed plugin does not match this version (2.7.3) and must be reinstalled.'],
      ['Reinstall 2.7.3', 'Uninstall 2.7.3'],
    ],
    [
      '2.7.3',
      'up-to-date',
      ['Local plugin v2.7.3 installed', 'Manually install into Figma desktop', 'Auto-update when app updates'],
      ['Uninstall 2.7.3 plugin'],
    ],
  ])('value %j shows %s', (figmaPluginVersion, state, texts, buttons) => {
    show({ figmaPluginVersion });
    expect(stateOf('figma')).toBe(state);
    for (const text of texts) expect(section('figma').getByText(text)).toBeInTheDocument();
    expect(actions('figma')).toEqual(buttons);
  });

  it('Install plugin locally unpacks into the documents folder', async () => {
    show({ figmaPluginVersion: 'not installed' });
    await fireEvent.click(screen.getByRole('button', { name: 'Install plugin locally' }));
    await waitFor(() => expect(stateOf('figma')).toBe('up-to-date'));
    expect(t.read('documents/Quillmere/Trelmora/Figma/version.json')).toBe('{"version":"2.7.3"}');
  });

  it('a failed install shows the error, writes an error file and opens its folder', async () => {
    t.fake.handlers['plugin:fs|read_file'] = () => {
      throw 'No such file or directory (os error 2)';
    };
    show({ figmaPluginVersion: 'not installed' });
    await fireEvent.click(screen.getByRole('button', { name: 'Install plugin locally' }));
    await waitFor(() => expect(stateOf('figma')).toBe('error'));
    expect(section('figma').getByText('An error occurred. Check the logs.')).toBeInTheDocument();
    await waitFor(() => expect(errorFiles()).toHaveLength(1));
    expect(t.services.opened).toEqual([LOGS()]);
  });

  it('Alt and a click on its refresh button opens the Quillmere documents folder when the plug-in is missing', async () => {
    show({ figmaPluginVersion: 'not installed' });
    await fireEvent.click(screen.getByRole('button', { name: 'Refresh Figma plugin status' }), { altKey: true });
    await waitFor(() => expect(t.services.opened).toEqual([t.at('documents', 'Quillmere')]));
    expect(props.refreshFigmaPluginInfo).not.toHaveBeenCalled();
  });

  it('Uninstall removes the local plug-in', async () => {
    t.write('documents/Quillmere/Trelmora/Figma/version.json', '{"version":"2.7.3"}');
    show({ figmaPluginVersion: '2.7.3' });
    await fireEvent.click(screen.getByRole('button', { name: 'Uninstall 2.7.3 plugin' }));
    await waitFor(() => expect(stateOf('figma')).toBe('needs-install'));
    expect(t.exists('documents/Quillmere/Trelmora/Figma')).toBe(false);
  });
});

describe('application section and navigation', () => {
  const rowIcon = (label) =>
    screen.getByRole('link', { name: label }).parentElement.querySelector('[data-status]')?.dataset.status;

  it('the rows show each section state icon; the Trelmora row follows start at log-in', async () => {
    t.fake.handlers['plugin:autostart|is_enabled'] = () => true;
    show({ zxpVersion: '2.7.3', uxpVersion: 'UPIA-not-found', figmaPluginVersion: '2.7.3' });
    await waitFor(() => expect(rowIcon('Trelmora app')).toBe('check'));
    expect(screen.getByLabelText('Start Trelmora app on login')).toBeChecked();
    expect(screen.getByText('Trelmora will start on login')).toBeInTheDocument();
    expect(rowIcon('Adobe extension')).toBe('check');
    expect(rowIcon('Photoshop')).toBe('caution');
    expect(rowIcon('Figma')).toBeUndefined();
  });

  it.each([
    ['not installed', 'caution'],
    ['3.0.0', 'danger'],
    [null, 'caution'],
  ])('Adobe extension value %j shows the %s icon', (zxpVersion, icon) => {
    show({ zxpVersion });
    expect(rowIcon('Adobe extension')).toBe(icon);
  });

  it('switching start at log-in on calls the service and updates the row', async () => {
    show();
    await fireEvent.click(screen.getByLabelText('Start Trelmora app on login'));
    await waitFor(() => expect(rowIcon('Trelmora app')).toBe('check'));
    expect(t.fake.callsOf('plugin:autostart|enable')).toHaveLength(1);
  });

  it('a failing enable keeps the user choice, shows the failure and leaves the row', async () => {
    t.fake.handlers['plugin:autostart|enable'] = () => {
      throw 'Permission denied (os error 13)';
    };
    show();
    const box = screen.getByLabelText('Start Trelmora app on login');
    await fireEvent.click(box);
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'Could not enable start on login: Permission denied (os error 13)',
    );
    expect(box).toBeChecked();
    expect(rowIcon('Trelmora app')).toBe('caution');
  });

  it('Launch in the background inverts the preference and saves it', async () => {
    show();
    expect(screen.getByText('The app window will be visible when launched')).toBeInTheDocument();
    await fireEvent.click(screen.getByLabelText('Launch in the background'));
    expect(props.updatePrefs).toHaveBeenCalledWith(expect.objectContaining({ app_launchInBg: true }));
  });

  it('without the feature flags only the application and Adobe extension sections show', () => {
    show({ features: {} });
    expect(document.getElementById('uxp')).toBeNull();
    expect(document.getElementById('figma')).toBeNull();
    expect(screen.queryByRole('link', { name: 'Photoshop' })).toBeNull();
  });
});

describe('preferences held by the page', () => {
  it('uninstalling the Adobe extension turns automatic install on, and the Photoshop toggle shows it too', async () => {
    const warn = vi.spyOn(console, 'warn');
    const updatePrefs = vi.fn();
    t.write('config/Adobe/CEP/extensions/Trelmora/CSXS/manifest.xml', '<X Version="2.7.3"/>');
    render(SetupHarness, {
      initial: { app_launchInBg: false, app_autoInstallCep: false, app_autoInstallFigma: false },
      zxpVersion: '2.7.3',
      uxpVersion: '2.7.3',
      version: '2.7.3',
      features: FEATURES,
      updatePrefs,
      refreshZxpInfo: () => {},
    });
    expect(section('uxp').getByLabelText('Auto-update when app updates')).not.toBeChecked();
    await fireEvent.click(screen.getByRole('button', { name: 'Uninstall 2.7.3 extension' }));
    await waitFor(() => expect(section('uxp').getByLabelText('Auto-update when app updates')).toBeChecked());
    expect(updatePrefs).toHaveBeenCalledWith(expect.objectContaining({ app_autoInstallCep: true }));
    expect(warn).not.toHaveBeenCalled();
  });
});
