import {
  cloneElement,
  useEffect,
  useRef,
  useState,
  type HTMLAttributes,
  type KeyboardEvent,
  type MouseEvent,
  type PointerEvent as ReactPointerEvent,
  type ReactElement,
  type ReactNode,
  type Ref,
} from 'react';
import type * as DropdownMenuCode from '@radix-ui/react-dropdown-menu';
import type * as ContextMenuCode from '@radix-ui/react-context-menu';

// The Home view draws its menus' triggers at start, but their code loads only when one is first
// pressed (or pointed at, or focused). The press that asked for it is handed to the menu once it
// is there, so that press opens it, keyboard included.

type MenuCode = typeof import('./menuCode');
export type DropdownMenu = typeof DropdownMenuCode;
export type ContextMenu = typeof ContextMenuCode;

let loading: Promise<MenuCode> | null = null;

/** Loads the menus' code once; a failed load is tried again by the next press. */
export function loadMenuCode(): Promise<MenuCode> {
  loading ??= import('./menuCode').catch((error: unknown) => {
    loading = null;
    throw error;
  });
  return loading;
}

function prefetch() {
  loadMenuCode().catch(() => {}); // the press itself reports a failure
}

/** A press to hand on: what is needed to make the same event on the menu's own trigger. */
type Press =
  | { type: 'pointerdown'; clientX: number; clientY: number }
  | { type: 'keydown'; key: string; code: string; shiftKey: boolean }
  | { type: 'contextmenu'; clientX: number; clientY: number };

function eventOf(press: Press): Event {
  const base = { bubbles: true, cancelable: true, composed: true };
  switch (press.type) {
    case 'keydown':
      return new KeyboardEvent('keydown', { ...base, key: press.key, code: press.code, shiftKey: press.shiftKey });
    case 'contextmenu':
      return new MouseEvent('contextmenu', { ...base, button: 2, clientX: press.clientX, clientY: press.clientY });
    case 'pointerdown': {
      // Handed on as a mouse's: a touch's would start a long press on a context menu around it.
      const init = { ...base, button: 0, buttons: 1, clientX: press.clientX, clientY: press.clientY };
      return typeof PointerEvent === 'function'
        ? new PointerEvent('pointerdown', { ...init, pointerType: 'mouse', isPrimary: true, pointerId: 1 })
        : new MouseEvent('pointerdown', init);
    }
  }
}

type TriggerProps = HTMLAttributes<HTMLElement> & { ref?: Ref<HTMLElement> };

/** Calls the trigger's own handler first; a default it prevented stops ours, as in the menus. */
function compose<E extends { defaultPrevented: boolean }>(theirs: ((event: E) => void) | undefined, ours: (event: E) => void) {
  return (event: E) => {
    theirs?.(event);
    if (!event.defaultPrevented) ours(event);
  };
}

/**
 * This menu's code, once it has been pressed; until then `placeholder` gives the trigger's
 * handlers for the press. After the menu is drawn, the press is handed to its trigger.
 */
function useMenuOnDemand() {
  const [code, setCode] = useState<MenuCode | null>(null);
  const pending = useRef<Press | null>(null);
  const trigger = useRef<HTMLElement | null>(null);

  useEffect(() => {
    const press = pending.current;
    const element = trigger.current;
    pending.current = null;
    if (!code || !press || !element) return;
    // The trigger is a new element: a key pressed on the old one finds it focused.
    if (press.type === 'keydown') element.focus();
    element.dispatchEvent(eventOf(press));
  }, [code]);

  const press = (next: Press) => {
    if (pending.current) return;
    pending.current = next;
    loadMenuCode().then(
      (loaded) => setCode(loaded),
      (error: unknown) => {
        pending.current = null;
        console.error('The menu failed to load:', error);
      },
    );
  };
  return { code, trigger, press };
}

/** A dropdown menu opened by its trigger: a primary press, Enter, Space or the down arrow. */
export function OnDemandDropdownMenu({
  trigger,
  children,
}: {
  trigger: ReactElement<TriggerProps>;
  /** The menu's content (`Content` and what it holds), drawn into the menu's portal. */
  children: (menu: DropdownMenu) => ReactNode;
}) {
  const { code, trigger: ref, press } = useMenuOnDemand();
  if (code) {
    const Menu = code.DropdownMenu;
    return (
      <Menu.Root>
        <Menu.Trigger asChild ref={ref as Ref<HTMLButtonElement>}>
          {trigger}
        </Menu.Trigger>
        <Menu.Portal>{children(Menu)}</Menu.Portal>
      </Menu.Root>
    );
  }
  const own = trigger.props;
  return cloneElement(trigger, {
    ref,
    'aria-haspopup': 'menu',
    'aria-expanded': false,
    'data-state': 'closed',
    onPointerEnter: compose(own.onPointerEnter, prefetch),
    onFocus: compose(own.onFocus, prefetch),
    onPointerDown: compose(own.onPointerDown, (event: ReactPointerEvent<HTMLElement>) => {
      if (event.button !== 0 || event.ctrlKey) return;
      // As the menu does: the trigger does not take the focus from the menu about to open.
      event.preventDefault();
      press({ type: 'pointerdown', clientX: event.clientX, clientY: event.clientY });
    }),
    onKeyDown: compose(own.onKeyDown, (event: KeyboardEvent<HTMLElement>) => {
      if (!['Enter', ' ', 'ArrowDown'].includes(event.key)) return;
      event.preventDefault();
      press({ type: 'keydown', key: event.key, code: event.code, shiftKey: event.shiftKey });
    }),
  } as TriggerProps & Record<string, unknown>);
}

/** A context menu opened on its trigger by the secondary button, the menu key or a long touch. */
export function OnDemandContextMenu({
  trigger,
  children,
}: {
  trigger: ReactElement<TriggerProps>;
  children: (menu: ContextMenu) => ReactNode;
}) {
  const { code, trigger: ref, press } = useMenuOnDemand();
  if (code) {
    const Menu = code.ContextMenu;
    return (
      <Menu.Root>
        <Menu.Trigger asChild ref={ref as Ref<HTMLSpanElement>}>
          {trigger}
        </Menu.Trigger>
        <Menu.Portal>{children(Menu)}</Menu.Portal>
      </Menu.Root>
    );
  }
  const own = trigger.props;
  return cloneElement(trigger, {
    ref,
    'data-state': 'closed',
    style: { WebkitTouchCallout: 'none', ...own.style },
    // A long touch is the menu's own to time: a touch loads its code for the next one.
    onPointerDown: compose(own.onPointerDown, (event: ReactPointerEvent<HTMLElement>) => {
      if (event.pointerType !== 'mouse') prefetch();
    }),
    onContextMenu: compose(own.onContextMenu, (event: MouseEvent<HTMLElement>) => {
      event.preventDefault();
      press({ type: 'contextmenu', clientX: event.clientX, clientY: event.clientY });
    }),
  } as TriggerProps & Record<string, unknown>);
}
