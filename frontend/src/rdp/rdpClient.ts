import { RDP_LOG_LEVEL } from './rdpRules';

/** What the view uses of the web component's interaction handle. */
export interface RdpConfigBuilder {
  withUsername(value: string): RdpConfigBuilder;
  withPassword(value: string): RdpConfigBuilder;
  withDestination(value: string): RdpConfigBuilder;
  withProxyAddress(value: string): RdpConfigBuilder;
  withAuthToken(value: string): RdpConfigBuilder;
  withServerDomain(value: string): RdpConfigBuilder;
  withDesktopSize(size: { width: number; height: number }): RdpConfigBuilder;
  withExtension(extension: unknown): RdpConfigBuilder;
  build(): unknown;
}

export interface RdpSessionInfo {
  run(): Promise<unknown>;
}

export interface RdpUserInteraction {
  configBuilder(): RdpConfigBuilder;
  connect(config: unknown): Promise<RdpSessionInfo>;
  resize(width: number, height: number, scale?: number): void;
  /** Lays the canvas out again: `RDP_SCALE_FIT` shows the whole desktop at its own aspect. */
  setScale(scale: number): void;
  setVisibility(visible: boolean): void;
  setEnableClipboard(enable: boolean): void;
  setEnableAutoClipboard(enable: boolean): void;
  shutdown(): void;
}

/** The client module: bindings for the element, its one-time set-up and the named extensions. */
export interface RdpClientModule {
  /** The bindings the element is given as its `module`. */
  bindings: unknown;
  init(logLevel: string): Promise<void>;
  extension(name: 'display_control' | 'enable_credssp' | 'outbound_message_size_limit', value: boolean | number): unknown;
  /** The custom element's tag. */
  elementName: string;
}

async function loadBundled(): Promise<RdpClientModule> {
  // Loaded on first use: the client is large and most sessions never open a remote desktop.
  const [rdp] = await Promise.all([import('@devolutions/iron-remote-desktop-rdp'), import('@devolutions/iron-remote-desktop')]);
  return {
    bindings: rdp.Backend,
    init: rdp.init,
    extension: (name, value) => {
      if (name === 'display_control') return rdp.displayControl(value as boolean);
      if (name === 'enable_credssp') return rdp.enableCredssp(value as boolean);
      return rdp.outboundMessageSizeLimit(value as number);
    },
    elementName: 'iron-remote-desktop',
  };
}

let loader: () => Promise<RdpClientModule> = loadBundled;
let loaded: Promise<RdpClientModule> | undefined;
let initialised: Promise<void> | undefined;

/** The client module, loaded once per page. */
export function rdpClientModule(): Promise<RdpClientModule> {
  loaded ??= loader().catch((error) => {
    loaded = undefined;
    throw error;
  });
  return loaded;
}

/** Sets the client module up once per page; later views reuse it. */
export function initialiseRdpClient(module: RdpClientModule): Promise<void> {
  initialised ??= module.init(RDP_LOG_LEVEL).catch((error) => {
    initialised = undefined;
    throw error;
  });
  return initialised;
}

/** Tests hand in a fake client. */
export function setRdpClientLoader(next: (() => Promise<RdpClientModule>) | null): void {
  loader = next ?? loadBundled;
  loaded = undefined;
  initialised = undefined;
}

/**
 * WebKit shows a canvas that was in a display:none layer as black until it is drawn
 * again, and an idle remote screen sends nothing to draw: rewrite one pixel.
 */
export function repaintClientCanvas(element: Element | undefined): void {
  try {
    const canvas = element?.shadowRoot?.querySelector('canvas');
    const context = canvas?.getContext('2d');
    if (!canvas || !context || canvas.width === 0 || canvas.height === 0) return;
    context.putImageData(context.getImageData(0, 0, 1, 1), 0, 0);
  } catch {
    // Nothing to repaint.
  }
}
