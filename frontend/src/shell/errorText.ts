/** How much of a caught failure becomes text, beyond a rejection's own text and an error's message. */
export interface ErrorTextOptions {
  /** A plain object's `message` too: the shell's and some clients' rejections carry one. */
  fromObjects?: boolean;
  /** Anything else becomes '' (so the caller's own fallback text shows) instead of its String() form. */
  elseEmpty?: boolean;
}

/** A caught failure as the text to show: a rejection's text as it is, an error's message, then as the options say. */
export function errorText(failure: unknown, { fromObjects = false, elseEmpty = false }: ErrorTextOptions = {}): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  if (fromObjects && failure !== null && typeof failure === 'object' && 'message' in failure) return String(failure.message);
  return elseEmpty ? '' : String(failure);
}
