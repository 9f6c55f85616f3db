/** Page-wide handlers installed before the first render. Returns the removal function. */
export function installGlobalHandlers(target: Window = window): () => void {
  // Views that offer their own menus open them from the same event.
  const onContextMenu = (event: Event) => event.preventDefault();
  const onError = (event: ErrorEvent) => {
    console.error('[Vorla window.error]', event.error ?? event.message);
  };
  const onRejection = (event: PromiseRejectionEvent) => {
    console.error('[Vorla unhandledrejection]', event.reason);
  };
  target.document.addEventListener('contextmenu', onContextMenu);
  target.addEventListener('error', onError);
  target.addEventListener('unhandledrejection', onRejection);
  return () => {
    target.document.removeEventListener('contextmenu', onContextMenu);
    target.removeEventListener('error', onError);
    target.removeEventListener('unhandledrejection', onRejection);
  };
}
