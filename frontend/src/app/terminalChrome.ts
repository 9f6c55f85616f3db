import { useSettingsStore } from '../shell/settingsStore';
import { useShellStore } from '../shell/shellStore';
import { useTabStore, type TabRecord } from '../shell/tabStore';
import { findTerminalTheme, terminalAccentColor, type TerminalTheme } from '../terminal/themes';
import { useTabHost, type TabHost } from './tabHost';

export interface TerminalChrome {
  activeTerminalTab: TabRecord | undefined;
  host: TabHost | undefined;
  shouldShowTerminalChrome: boolean;
  isLeftPanelEnabled: boolean;
  isBottomPanelEnabled: boolean;
  agentPanelEnabled: boolean;
  terminalTheme: TerminalTheme;
  accentColor: string;
}

/** The shell's derived values, recomputed on every change of their inputs. */
export function useTerminalChrome(): TerminalChrome {
  const tabs = useTabStore((s) => s.tabs);
  const activeTabId = useTabStore((s) => s.activeTabId);
  const statuses = useShellStore((s) => s.connectionStatuses);
  const mobile = useShellStore((s) => s.isMobileLayout);
  const leftVisible = useShellStore((s) => s.isLeftPanelVisible);
  const bottomVisible = useShellStore((s) => s.isBottomPanelVisible);
  const agentChatVisible = useSettingsStore((s) => s.agentChatVisible);
  const themeId = useSettingsStore((s) => s.terminalTheme);

  const activeTab = tabs.find((tab) => tab.id === activeTabId);
  const activeTerminalTab = activeTab?.type === 'terminal' ? activeTab : undefined;
  const host = useTabHost(activeTerminalTab?.connectionId);
  const status = activeTerminalTab ? (statuses.get(activeTerminalTab.id) ?? 'connected') : undefined;
  const shouldShowTerminalChrome = activeTerminalTab !== undefined && status === 'connected' && host?.protocol !== 'telnet';
  const terminalTheme = findTerminalTheme(themeId);
  return {
    activeTerminalTab,
    host,
    shouldShowTerminalChrome,
    isLeftPanelEnabled: shouldShowTerminalChrome && leftVisible && !mobile,
    isBottomPanelEnabled: shouldShowTerminalChrome && bottomVisible && !mobile,
    agentPanelEnabled: shouldShowTerminalChrome && agentChatVisible && !mobile,
    terminalTheme,
    accentColor: terminalAccentColor(terminalTheme),
  };
}
