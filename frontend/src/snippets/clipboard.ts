/**
 * Writes text to the system clipboard; failures are swallowed (callers show nothing).
 * A pending text is handed over as a promise inside the click, because WebKit only
 * lets a page write the clipboard during the user's gesture.
 */
export async function copyText(text: string | Promise<string>): Promise<void> {
  try {
    const clipboard = navigator.clipboard;
    if (typeof text !== 'string' && typeof ClipboardItem !== 'undefined' && clipboard?.write) {
      const blob = text.then((value) => new Blob([value], { type: 'text/plain' }));
      await clipboard.write([new ClipboardItem({ 'text/plain': blob })]);
      return;
    }
    await clipboard?.writeText(await text);
  } catch {
    // The clipboard is best effort.
  }
}
