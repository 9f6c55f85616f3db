import { useShellStore } from '../shell/shellStore';
import type { TerminalTheme } from '../terminal/themes';
import { CodeEditor } from './CodeEditor';

/** The editor of a terminal tab: its text lives in the shell's record until Close. */
export function TerminalTabEditor({ tabId, terminalTheme }: { tabId: string; terminalTheme: TerminalTheme }) {
  const editor = useShellStore((s) => s.activeEditors.get(tabId));
  if (!editor) return null;
  const current = () => useShellStore.getState().activeEditors.get(tabId);
  return (
    <CodeEditor
      key={editor.path}
      value={editor.content}
      path={editor.path}
      terminalTheme={terminalTheme}
      onChange={(content) => {
        const record = current();
        if (record) useShellStore.getState().setActiveEditor(tabId, { ...record, content });
      }}
      onSave={() => {
        const record = current();
        // The pane shows a failed save; the editor keeps the text.
        if (record) void Promise.resolve(record.onSave(record.content)).catch(() => {});
      }}
    />
  );
}
