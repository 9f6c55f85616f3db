import { useAuthSessionStore } from '../account/authSessionStore';
import { clearCloudApiCaches } from '../account/cloudApi';
import { resetDeviceLogin } from '../account/deviceLogin';
import { usePortForwardRuleStore } from '../forwards/portForwardRuleStore';
import { useAgentHistoryStore } from '../agent/agentHistoryStore';
import { useConnectionStore } from '../hosts/connectionStore';
import { useKeychainMirrorStore } from '../keychain/keychainMirror';
import { setVaultKeySource } from '../keychain/vaultKey';
import { useSettingsStore } from '../shell/settingsStore';
import { createShellStore, useShellStore } from '../shell/shellStore';
import { HOME_TAB_ID, initialTabs, useTabRecencyStore, useTabStore } from '../shell/tabStore';
import { useTerminalTabOutputStore } from '../terminal/terminalTabOutputStore';
import { resetUpdateStatusStore } from '../updates/updateStatusStore';

/** Puts the page's singleton stores back to a fresh start in English, wide layout. */
export function resetStores(options: { mobile?: boolean } = {}): void {
  useTabStore.setState({ tabs: initialTabs(), activeTabId: HOME_TAB_ID });
  // Data fields only: the fresh store's actions are bound to that other store.
  const fresh = createShellStore(options.mobile ?? false).getState();
  const data = Object.fromEntries(Object.entries(fresh).filter(([, value]) => typeof value !== 'function'));
  useShellStore.setState(data);
  useSettingsStore.setState({
    language: 'en',
    terminalTheme: 'vorla-dark',
    syncEnabled: true,
    autoUpdateEnabled: true,
    agentChatVisible: false,
    agentCustomModels: [],
    hasHydrated: true,
  });
  useConnectionStore.setState({ connections: [], sharedConnections: [], activeConnectionId: null });
  useKeychainMirrorStore.setState({ entries: [] });
  setVaultKeySource(null);
  usePortForwardRuleStore.setState({ rules: [] });
  useTerminalTabOutputStore.setState({ tabSessionIds: {}, tabOutputBuffers: {} });
  useTabRecencyStore.setState({ order: [] });
  useAgentHistoryStore.setState({ hostConversations: {} });
  resetUpdateStatusStore();
  localStorage.clear();
}

/** The account's stores back to signed out, with their caches emptied. */
export function resetAccountStores(): void {
  useAuthSessionStore.setState({
    user: null,
    accessToken: null,
    accessTokenExpiresAt: null,
    refreshTokenRef: null,
    isRestoring: false,
    hasHydrated: true,
  });
  resetDeviceLogin();
  clearCloudApiCaches();
  delete window.__VORLA_TEST__;
}
