import { fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import UpdatesView from './UpdatesView.svelte';

vi.mock('@rive-app/canvas', () => import('../../test-support/rive-stand-in.js'));

const status = (s, version = '', body = '') => ({ status: s, version, body });
const view = (props) =>
  render(UpdatesView, {
    props: { getUpdates: vi.fn(), updateStatus: status('idle'), currentVersion: '2.7.3', ...props },
  });
const checkButton = () => screen.getByRole('button', { name: /Check for updates|Checking\.\.\./ });
const spinnerHeight = (container) => container.querySelector('.spinner-panel').style.height;

beforeEach(() => vi.spyOn(console, 'log').mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

describe('UpdatesView status box', () => {
  it.each([
    // [status, offline, button text, busy, freshest line shown, error line, spinner height]
    ['idle', false, 'Check for updates', false, false, false, '0px'],
    ['checking', false, 'Checking...', true, false, false, '384px'],
    ['upToDate', false, 'Check for updates', false, true, false, '0px'],
    ['error', false, 'Check for updates', false, false, true, '0px'],
    ['idle', true, 'Check for updates', true, false, false, '0px'],
  ])('%s (offline: %s)', async (s, isOffline, text, busy, fresh, error, height) => {
    const getUpdates = vi.fn();
    const { container } = view({ updateStatus: status(s), isOffline, getUpdates });
    expect(checkButton()).toHaveTextContent(text);
    expect(checkButton().classList.contains('disabled')).toBe(busy);
    expect(container.querySelector('.freshest').classList.contains('shown')).toBe(fresh);
    expect(screen.getByText('This is the freshest version of Trelmora (2.7.3)')).toBeInTheDocument();
    expect(screen.queryByText('Error checking for updates') !== null).toBe(error);
    expect(screen.queryByText('Looks like you are offline') !== null).toBe(isOffline);
    expect(spinnerHeight(container)).toBe(height);
    await fireEvent.click(checkButton());
    expect(getUpdates).toHaveBeenCalledTimes(busy ? 0 : 1);
  });
});

describe('UpdatesView download', () => {
  const offered = status('available', '2.8.0', '## Faster\n- one');

  it('shows the offer with its notes', () => {
    view({ updateStatus: offered });
    expect(screen.getByText('New update available 🥳')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Download and install 2.8.0' })).toBeInTheDocument();
    expect(screen.getByRole('heading', { level: 2, name: 'Faster' })).toBeInTheDocument();
    expect(screen.getByText('one').tagName).toBe('LI');
    expect(screen.queryByRole('progressbar')).toBeNull();
  });

  it('shows progress, and a second click starts nothing', async () => {
    let report;
    let finish;
    const install = vi.fn((onProgress) => {
      report = onProgress;
      return new Promise((resolve) => (finish = resolve));
    });
    view({ updateStatus: offered, install });
    const button = screen.getByRole('button', { name: 'Download and install 2.8.0' });
    await fireEvent.click(button);
    report({ progress: 0 });
    await tick();
    expect(button).toHaveTextContent('Downloading...');
    report({ progress: 40 });
    await tick();
    expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '40');
    await fireEvent.click(button);
    expect(install).toHaveBeenCalledTimes(1);
    finish(true);
  });

  it('shows an unknown size as a bar without a value', async () => {
    view({ updateStatus: offered, install: async (onProgress) => onProgress({ progress: null }) });
    await fireEvent.click(screen.getByRole('button', { name: /Download and install/ }));
    await tick();
    expect(screen.getByRole('progressbar')).not.toHaveAttribute('aria-valuenow');
  });

  it('shows a failed install and lets the user try again', async () => {
    const install = vi
      .fn()
      .mockImplementationOnce(async (onProgress) => {
        onProgress({ progress: 10 });
        throw 'Failed to download the update: Connection reset';
      })
      .mockImplementationOnce(async () => true);
    view({ updateStatus: offered, install });
    await fireEvent.click(screen.getByRole('button', { name: 'Download and install 2.8.0' }));
    await tick();
    expect(screen.getByRole('alert')).toHaveTextContent('Failed to download the update: Connection reset');
    expect(screen.queryByRole('progressbar')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Download and install 2.8.0' }));
    await tick();
    expect(install).toHaveBeenCalledTimes(2);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('is busy while offline', async () => {
    const install = vi.fn();
    view({ updateStatus: offered, isOffline: true, install });
    const button = screen.getByRole('button', { name: 'Download and install 2.8.0' });
    expect(button).toHaveClass('disabled');
    await fireEvent.click(button);
    expect(install).not.toHaveBeenCalled();
  });
});
