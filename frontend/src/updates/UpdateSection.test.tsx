import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useSettingsStore } from '../shell/settingsStore';
import { installFakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { UpdateSection } from './UpdateSection';
import { useUpdateStatusStore } from './updateStatusStore';

describe('UpdateSection', () => {
  beforeEach(() => resetStores());
  afterEach(() => {
    delete window.__VORLA_IPC__;
  });

  it('outside the shell says so and disables both buttons', () => {
    useUpdateStatusStore.setState({ status: 'available', availableVersion: '0.2.0' });
    render(<UpdateSection />);
    expect(screen.getByText('Automatic updates require the desktop runtime.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Check for Updates' })).toHaveProperty('disabled', true);
    expect(screen.getByRole('button', { name: 'Download and Install' })).toHaveProperty('disabled', true);
  });

  it('checks, shows the offer with its notes, and flips the automatic checks', async () => {
    const bridge = installFakeBridge();
    bridge.on('plugin:updater|check', () => ({ rid: 1, currentVersion: '0.1.0', version: '0.2.0', body: 'Line one\nLine two' }));
    render(<UpdateSection />);
    expect(screen.getByText('Never checked for updates')).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Check for Updates' }));
    expect(await screen.findByText('Update available')).toBeTruthy();
    expect(screen.getByText('Current version: 0.1.0')).toBeTruthy();
    expect(screen.getByText('Latest version: 0.2.0')).toBeTruthy();
    expect(screen.getByText(/^Last checked: /)).toBeTruthy();
    expect(screen.getByText('Release notes')).toBeTruthy();
    expect(screen.getByText(/Line one/).textContent).toBe('Line one\nLine two');
    expect(screen.getByRole('button', { name: 'Download and Install' })).toHaveProperty('disabled', false);

    expect(screen.getByText('Vorla checks for updates automatically on startup and asks before installing a new version.')).toBeTruthy();
    await userEvent.click(screen.getByRole('switch', { name: /Enable Automatic Update Checks/ }));
    expect(useSettingsStore.getState().autoUpdateEnabled).toBe(false);
    expect(screen.getByText('Vorla only checks for updates when you click the button below.')).toBeTruthy();
  });

  it.each([
    [{ status: 'up-to-date' }, 'Vorla is up to date.'],
    [{ status: 'checking' }, 'Checking for updates...'],
    [{ status: 'downloading', downloadedBytes: 333, totalBytes: 1000 }, 'Downloading update... 33%'],
    [{ status: 'downloading', downloadedBytes: 5, totalBytes: null }, 'Downloading update... 0%'],
    [{ status: 'installing' }, 'Installing update. The app may restart automatically.'],
    [{ status: 'error', lastError: 'bad signature' }, 'bad signature'],
  ] as const)('shows the status line of %o', (state, text) => {
    installFakeBridge();
    useUpdateStatusStore.setState(state);
    render(<UpdateSection />);
    expect(screen.getByText(text)).toBeTruthy();
    const busy = state.status === 'checking' || state.status === 'downloading' || state.status === 'installing';
    expect(screen.getByRole('button', { name: 'Check for Updates' })).toHaveProperty('disabled', busy);
  });
});
