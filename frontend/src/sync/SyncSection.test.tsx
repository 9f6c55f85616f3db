import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it } from 'vitest';
import { useAuthSessionStore } from '../account/authSessionStore';
import { useSettingsStore } from '../shell/settingsStore';
import { resetAccountStores, resetStores } from '../test/stores';
import { SyncSection } from './SyncSection';
import { useSyncStatusStore } from './syncStatusStore';

beforeEach(() => {
  resetStores();
  resetAccountStores();
  useSyncStatusStore.setState({ lastSyncAt: null, lastSyncError: null, isSyncing: false });
});

const signedIn = () =>
  useAuthSessionStore.setState({ user: { id: 'u', username: 'ada' }, accessToken: 'tok', accessTokenExpiresAt: '2099-01-01T00:00:00Z' });

describe('sync section', () => {
  it.each([
    ['signed out', () => {}, true],
    ['signed in', signedIn, false],
    ['signed in, switch off', () => (signedIn(), useSettingsStore.setState({ syncEnabled: false })), true],
    ['signed in, syncing', () => (signedIn(), useSyncStatusStore.setState({ isSyncing: true })), true],
  ])('%s: Sync Now disabled %s', (_, arrange, disabled) => {
    arrange();
    render(<SyncSection />);
    expect(screen.getByRole('button', { name: 'Sync Now' }).hasAttribute('disabled')).toBe(disabled);
  });

  it('the switch card flips the setting and its texts', async () => {
    render(<SyncSection />);
    expect(screen.getByText('Never synced')).toBeVisible();
    await userEvent.click(screen.getByRole('switch', { name: /Enable Sync/ }));
    expect(useSettingsStore.getState().syncEnabled).toBe(false);
    expect(screen.getByText('When disabled, Vorla stops automatic and manual sync, but existing cloud data is not deleted.')).toBeVisible();
    expect(screen.getByText('Sync is turned off. Re-enable it any time to continue using the existing cloud data.')).toBeVisible();
  });

  it('shows the last error in an alert', () => {
    useSyncStatusStore.setState({ lastSyncError: 'collections down', lastSyncAt: Date.UTC(2026, 0, 2) });
    render(<SyncSection />);
    expect(screen.getByRole('alert')).toHaveTextContent('collections down');
    expect(screen.getByText(/^Last sync: /)).toBeVisible();
  });
});
