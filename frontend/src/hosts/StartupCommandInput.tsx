import { Command } from 'cmdk';
import { useState } from 'react';
import { useT } from '../shell/i18n';
import type { SnippetOption } from './hostForm';

interface Props {
  value: string;
  snippets: readonly SnippetOption[];
  /** Called with the command text; picking a snippet passes its body. */
  onChange: (command: string) => void;
}

/** Free text with the saved snippets offered below it. */
export function StartupCommandInput({ value, snippets, onChange }: Props) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const typed = value.trim();
  const isOption = snippets.some((snippet) => snippet.value.trim() === typed);

  const choose = (command: string) => {
    onChange(command);
    setOpen(false);
  };

  return (
    <Command className="hv-startup-combobox" label={t('connections.form.startupCommand')} loop>
      <Command.Input
        className="text-input"
        aria-label={t('connections.form.startupCommand')}
        placeholder={t('connections.form.placeholder.startupCommand')}
        value={value}
        onValueChange={(next) => {
          onChange(next);
          setOpen(true);
        }}
        onFocus={() => setOpen(true)}
        onBlur={() => setOpen(false)}
        onKeyDown={(event) => {
          if (event.key === 'Escape') setOpen(false);
        }}
      />
      {open && (
        <Command.List className="hv-startup-options" onMouseDown={(event) => event.preventDefault()}>
          {snippets.length === 0 && <div className="hv-chip-empty">{t('connections.form.empty.startupCommand')}</div>}
          {snippets.map((snippet) => (
            <Command.Item
              key={snippet.id}
              value={snippet.id}
              keywords={[snippet.label, snippet.description, snippet.value]}
              className="hv-startup-option"
              onSelect={() => choose(snippet.value)}
            >
              <div className="hv-startup-option-title">{snippet.label}</div>
              <div className="hv-startup-option-description">{snippet.description}</div>
            </Command.Item>
          ))}
          {typed !== '' && !isOption && (
            <Command.Item value="use-current-input" forceMount className="hv-startup-option" onSelect={() => choose(value)}>
              <div className="hv-startup-option-title">{t('connections.form.create.startupCommand')}</div>
              <div className="hv-startup-option-description mono">{value}</div>
            </Command.Item>
          )}
        </Command.List>
      )}
    </Command>
  );
}
