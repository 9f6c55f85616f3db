import { useShellStore } from '../shell/shellStore';

/** Opens a file of a terminal tab's pane in that tab's editor area. */
export function openTabEditor(tabId: string, path: string, content: string, save: (content: string) => Promise<void>): void {
  const shell = useShellStore.getState();
  shell.setActiveEditor(tabId, { path, content, onSave: save });
  if (shell.isMobileLayout) shell.setLeftPanelVisible(false);
  else shell.setBottomPanelVisible(true);
}
