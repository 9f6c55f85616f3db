import { X } from 'lucide-react';
import { useId, useState, type KeyboardEvent } from 'react';

interface Props {
  label: string;
  values: string[];
  onChange: (values: string[]) => void;
  options: readonly string[];
  placeholder: string;
  emptyText: string;
  createText: string;
}

/** A list of short labels: Enter, comma or Tab adds the typed text, Backspace in an empty input removes the last. */
export function ChipInput({ label, values, onChange, options, placeholder, emptyText, createText }: Props) {
  const [text, setText] = useState('');
  const [open, setOpen] = useState(false);
  const listId = useId();

  const add = (raw: string) => {
    const value = raw.trim();
    setText('');
    if (value === '' || values.includes(value)) return;
    onChange([...values, value]);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter' || event.key === ',') {
      event.preventDefault();
      add(text);
    } else if (event.key === 'Tab') {
      if (text.trim() !== '') add(text);
    } else if (event.key === 'Backspace' && text === '' && values.length > 0) {
      onChange(values.slice(0, -1));
    } else if (event.key === 'Escape') {
      setOpen(false);
    }
  };

  const q = text.trim().toLowerCase();
  const suggestions = options.filter((option) => !values.includes(option) && option.toLowerCase().includes(q));
  const canCreate = text.trim() !== '' && !options.includes(text.trim()) && !values.includes(text.trim());

  return (
    <div className="hv-chip-input">
      <div className="hv-chip-box">
        {values.map((value) => (
          <span key={value} className="hv-chip">
            {value}
            <button
              type="button"
              className="hv-chip-remove"
              aria-label={`${value} ×`}
              onClick={() => onChange(values.filter((v) => v !== value))}
            >
              <X size={12} />
            </button>
          </span>
        ))}
        <input
          className="hv-chip-text"
          aria-label={label}
          aria-controls={open ? listId : undefined}
          placeholder={values.length === 0 ? placeholder : ''}
          value={text}
          onChange={(event) => {
            const next = event.target.value;
            // A pasted "a, b" adds both.
            if (next.includes(',')) {
              const parts = next.split(',');
              const rest = parts.pop() ?? '';
              let list = values;
              for (const part of parts) {
                const value = part.trim();
                if (value !== '' && !list.includes(value)) list = [...list, value];
              }
              if (list !== values) onChange(list);
              setText(rest);
            } else {
              setText(next);
            }
            setOpen(true);
          }}
          onKeyDown={onKeyDown}
          onFocus={() => setOpen(true)}
          onBlur={() => {
            add(text);
            setOpen(false);
          }}
        />
      </div>
      {open && (
        <div className="hv-chip-options" id={listId} role="listbox" aria-label={label}>
          {suggestions.map((option) => (
            <div
              key={option}
              role="option"
              aria-selected={false}
              className="hv-chip-option"
              onMouseDown={(event) => {
                event.preventDefault();
                add(option);
              }}
            >
              {option}
            </div>
          ))}
          {canCreate && (
            <div
              role="option"
              aria-selected={false}
              className="hv-chip-option hv-chip-create"
              onMouseDown={(event) => {
                event.preventDefault();
                add(text);
              }}
            >
              {createText} “{text.trim()}”
            </div>
          )}
          {options.length === 0 && !canCreate && <div className="hv-chip-empty">{emptyText}</div>}
        </div>
      )}
    </div>
  );
}
