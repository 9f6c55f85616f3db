// The menus' code, in a chunk of its own: it loads with the first press on a menu.
export * as DropdownMenu from '@radix-ui/react-dropdown-menu';
export * as ContextMenu from '@radix-ui/react-context-menu';
