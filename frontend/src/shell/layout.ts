export const NARROW_LAYOUT_QUERY = '(max-width: 1024px)';

const TOUCH_AGENT = /android|iphone|ipad|ipod|mobile/i;

/** Narrow or touch layout: a window at most 1024 px wide, or a phone or tablet. */
export function isMobileLayoutFor(narrowQueryMatches: boolean, userAgent: string): boolean {
  return narrowQueryMatches || TOUCH_AGENT.test(userAgent);
}

export function isMacUserAgent(userAgent: string): boolean {
  return userAgent.toUpperCase().includes('MAC');
}

function narrowQuery(): MediaQueryList | undefined {
  return typeof window.matchMedia === 'function' ? window.matchMedia(NARROW_LAYOUT_QUERY) : undefined;
}

export function currentMobileLayout(): boolean {
  return isMobileLayoutFor(narrowQuery()?.matches ?? false, navigator.userAgent);
}

/** Calls `onChange` with the layout whenever the narrow-width query flips. */
export function watchMobileLayout(onChange: (mobile: boolean) => void): () => void {
  const query = narrowQuery();
  if (!query) return () => {};
  const listener = () => onChange(currentMobileLayout());
  query.addEventListener('change', listener);
  return () => query.removeEventListener('change', listener);
}

export const isMac = (): boolean => isMacUserAgent(navigator.userAgent);
