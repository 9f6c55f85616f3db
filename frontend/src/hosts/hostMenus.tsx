// The hosts list's menus and their menu stack: a chunk of its own, loaded right after the list's
// first frame, which draws the same buttons and cards without them.
import * as ContextMenu from '@radix-ui/react-context-menu';
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { Check, MoreVertical } from 'lucide-react';
import type { HTMLAttributes, ReactNode } from 'react';

export interface MenuAction {
  label: string;
  run: () => void;
  danger?: boolean;
}

export function MenuButton({ label, icon, active, children }: { label: string; icon: ReactNode; active?: boolean; children: ReactNode }) {
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild>
        <button type="button" className={`icon-button${active ? ' icon-button-active' : ''}`} aria-label={label} title={label}>
          {icon}
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="hv-menu-content" align="start">
          {children}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

export function RadioItems<T extends string>({ value, options, onChange }: { value: T; options: { value: T; label: string }[]; onChange: (value: T) => void }) {
  return (
    <DropdownMenu.RadioGroup value={value} onValueChange={(next) => onChange(next as T)}>
      {options.map((option) => (
        <DropdownMenu.RadioItem key={option.value} value={option.value} className="hv-menu-item">
          <DropdownMenu.ItemIndicator className="hv-menu-check">
            <Check size={14} />
          </DropdownMenu.ItemIndicator>
          {option.label}
        </DropdownMenu.RadioItem>
      ))}
    </DropdownMenu.RadioGroup>
  );
}

export function ClearItem({ label, onSelect }: { label: string; onSelect: () => void }) {
  return (
    <>
      <DropdownMenu.Separator className="hv-menu-separator" />
      <DropdownMenu.Item className="hv-menu-item" onSelect={onSelect}>
        {label}
      </DropdownMenu.Item>
    </>
  );
}

function itemClass(action: MenuAction) {
  return `hv-menu-item${action.danger ? ' hv-menu-item-danger' : ''}`;
}

/** A host card with its context menu and its "…" menu, both offering `actions`. */
export function HostCardWithMenus({ card, menuLabel, actions, children }: {
  card: HTMLAttributes<HTMLLIElement>;
  menuLabel: string;
  actions: MenuAction[];
  children: ReactNode;
}) {
  return (
    <ContextMenu.Root>
      <ContextMenu.Trigger asChild>
        <li {...card}>
          {children}
          <DropdownMenu.Root>
            <DropdownMenu.Trigger asChild>
              <button
                type="button"
                className="icon-button host-card-menu"
                aria-label={menuLabel}
                onDoubleClick={(event) => event.stopPropagation()}
              >
                <MoreVertical size={16} />
              </button>
            </DropdownMenu.Trigger>
            <DropdownMenu.Portal>
              <DropdownMenu.Content className="hv-menu-content" align="end">
                {actions.map((action) => (
                  <DropdownMenu.Item key={action.label} className={itemClass(action)} onSelect={action.run}>
                    {action.label}
                  </DropdownMenu.Item>
                ))}
              </DropdownMenu.Content>
            </DropdownMenu.Portal>
          </DropdownMenu.Root>
        </li>
      </ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className="hv-menu-content">
          {actions.map((action) => (
            <ContextMenu.Item key={action.label} className={itemClass(action)} onSelect={action.run}>
              {action.label}
            </ContextMenu.Item>
          ))}
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}
