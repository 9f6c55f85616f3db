import { useEffect, useRef, useState } from 'react';
import { useT } from '../shell/i18n';
import { useTheme } from '../shell/theme';
import type { TerminalTheme } from '../terminal/themes';
import { DARK_THEME, dynamicTheme, dynamicThemeName, editorThemeName, LIGHT_THEME, languageForPath } from './editorConfig';

type Monaco = typeof import('monaco-editor');

let loading: Promise<Monaco> | null = null;

/** The editor core is a chunk of its own, fetched from the app's assets on first use. */
function loadMonaco(): Promise<Monaco> {
  loading ??= import('./monacoSetup').then((module) => module.monaco);
  return loading;
}

function defineThemes(monaco: Monaco, terminalTheme: TerminalTheme | undefined): void {
  monaco.editor.defineTheme('vorla-dark', DARK_THEME);
  monaco.editor.defineTheme('vorla-light', LIGHT_THEME);
  if (terminalTheme) monaco.editor.defineTheme(dynamicThemeName(terminalTheme), dynamicTheme(terminalTheme));
}

/** The interface theme; "system" where no provider is around (a view rendered on its own). */
function useAppTheme(): 'light' | 'dark' | 'system' {
  try {
    return useTheme().theme;
  } catch {
    return 'system';
  }
}

function prefersDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches;
}

export interface CodeEditorProps {
  value: string;
  onChange: (value: string) => void;
  onSave?: (value: string) => void;
  path: string;
  terminalTheme?: TerminalTheme;
}

export function CodeEditor({ value, onChange, onSave, path, terminalTheme }: CodeEditorProps) {
  const t = useT();
  const appTheme = useAppTheme();
  const host = useRef<HTMLDivElement>(null);
  const [monaco, setMonaco] = useState<Monaco | null>(null);
  const editorRef = useRef<import('monaco-editor').editor.IStandaloneCodeEditor | null>(null);
  const callbacks = useRef({ onChange, onSave });
  callbacks.current = { onChange, onSave };
  const themeName = editorThemeName(terminalTheme, appTheme, prefersDark());

  useEffect(() => {
    let live = true;
    void loadMonaco().then((loaded) => {
      if (!live) return;
      defineThemes(loaded, terminalTheme);
      setMonaco(loaded);
    });
    return () => {
      live = false;
    };
    // Loading happens once; later theme changes are handled below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (!monaco || !host.current) return;
    defineThemes(monaco, terminalTheme);
    const uri = monaco.Uri.from({ scheme: 'file', path: path.startsWith('/') ? path : `/${path}` });
    const model = monaco.editor.getModel(uri) ?? monaco.editor.createModel(value, languageForPath(path), uri);
    if (model.getValue() !== value) model.setValue(value);
    const editor = monaco.editor.create(host.current, {
      model,
      theme: themeName,
      automaticLayout: true,
      minimap: { enabled: true },
      scrollBeyondLastLine: false,
      fontSize: 14,
      lineHeight: 22,
      fontLigatures: true,
      fontFamily: "ui-monospace, SFMono-Regular, Menlo, Consolas, 'Liberation Mono', monospace",
      tabSize: 2,
      insertSpaces: true,
      detectIndentation: true,
      wordWrap: 'on',
      wrappingIndent: 'same',
      renderWhitespace: 'selection',
      renderControlCharacters: false,
      smoothScrolling: true,
      cursorSmoothCaretAnimation: 'on',
      cursorBlinking: 'smooth',
      mouseWheelZoom: true,
      formatOnPaste: true,
      formatOnType: true,
      linkedEditing: true,
      bracketPairColorization: { enabled: true },
      guides: { indentation: true, bracketPairs: true, highlightActiveIndentation: true },
      folding: true,
      stickyScroll: { enabled: true },
      quickSuggestions: { other: true, strings: true, comments: false },
      suggestOnTriggerCharacters: true,
      parameterHints: { enabled: true },
      wordBasedSuggestions: 'currentDocument',
      occurrencesHighlight: 'singleFile',
      selectionHighlight: true,
      lineNumbers: 'on',
      roundedSelection: true,
      scrollbar: { verticalScrollbarSize: 10, horizontalScrollbarSize: 10 },
      padding: { top: 12, bottom: 12 },
    });
    editorRef.current = editor;
    editor.focus();
    const changes = editor.onDidChangeModelContent(() => callbacks.current.onChange(editor.getValue()));
    editor.addCommand(monaco.KeyMod.CtrlCmd | monaco.KeyCode.KeyS, () => callbacks.current.onSave?.(editor.getValue()));
    return () => {
      changes.dispose();
      editor.dispose();
      model.dispose();
      editorRef.current = null;
    };
    // One editor per path; its value comes from the model from then on.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [monaco, path]);

  useEffect(() => {
    if (!monaco) return;
    defineThemes(monaco, terminalTheme);
    monaco.editor.setTheme(themeName);
  }, [monaco, terminalTheme, themeName]);

  return (
    <div className="code-editor">
      <div ref={host} className="code-editor-host" data-path={path} />
      {!monaco && (
        <div className="code-editor-loading" role="status">
          {t('sftp.editor.loading')}
        </div>
      )}
    </div>
  );
}
