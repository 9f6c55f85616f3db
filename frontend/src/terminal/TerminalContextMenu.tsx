import { useEffect, useRef } from 'react';

export interface MenuPosition {
  x: number;
  y: number;
  canCopy: boolean;
}

interface Props {
  position: MenuPosition;
  mac: boolean;
  onCopy: () => void;
  onPaste: () => void;
  onClose: () => void;
}

/** The terminal's own right-click menu: copy and paste. Its labels are the same in every language. */
export function TerminalContextMenu({ position, mac, onCopy, onPaste, onClose }: Props) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onClick = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) onClose();
    };
    // Armed on the next turn, so the click that opened the menu does not close it.
    const timer = setTimeout(() => document.addEventListener('mousedown', onClick), 0);
    return () => {
      clearTimeout(timer);
      document.removeEventListener('mousedown', onClick);
    };
  }, [onClose]);

  return (
    <div ref={box} className="terminal-menu" role="menu" style={{ left: position.x, top: position.y }}>
      <button
        type="button"
        role="menuitem"
        className="terminal-menu-item"
        disabled={!position.canCopy}
        onClick={() => {
          onCopy();
          onClose();
        }}
      >
        <span>复制</span>
        {position.canCopy && <span className="terminal-menu-hint">{mac ? '⌘C' : 'Ctrl+Shift+C'}</span>}
      </button>
      <button
        type="button"
        role="menuitem"
        className="terminal-menu-item"
        onClick={() => {
          onPaste();
          onClose();
        }}
      >
        <span>粘贴</span>
        <span className="terminal-menu-hint">{mac ? '⌘V' : 'Ctrl+Shift+V'}</span>
      </button>
    </div>
  );
}
