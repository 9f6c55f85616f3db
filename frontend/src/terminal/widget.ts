import { FitAddon } from '@xterm/addon-fit';
import { WebLinksAddon } from '@xterm/addon-web-links';
import { WebglAddon } from '@xterm/addon-webgl';
import { Terminal, type IDisposable } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import { opener, testOverrides } from '../shell/bridge';
import type { TerminalColors } from './themes';
import { isMacPlatform, linkActivates, WEB_ADDRESS } from './terminalKeys';

/** The terminal emulator as the views use it; tests put a fake in its place. */
export interface TerminalWidget {
  readonly cols: number;
  readonly rows: number;
  open(container: HTMLElement): void;
  /** Queues output; `onWritten` runs once the terminal has processed it. */
  write(data: string, onWritten?: () => void): void;
  onData(handler: (data: string) => void): () => void;
  /** Called before the terminal handles a key; false keeps the key from it. */
  setKeyHandler(handler: (event: KeyboardEvent) => boolean): void;
  fit(): void;
  focus(): void;
  /** Clears the screen and the scroll-back for a new session. */
  clear(): void;
  getSelection(): string;
  setColors(colors: TerminalColors): void;
  dispose(): void;
}

function resolvedFontFamily(): string {
  // The canvas measuring the cells does not resolve CSS variables, so look the list up.
  const mono = typeof document !== 'undefined' ? getComputedStyle(document.documentElement).getPropertyValue('--font-mono').trim() : '';
  return mono || "'DejaVu Sans Mono', monospace";
}

let gpuVerdict: boolean | null = null;

/**
 * Whether the GPU renderer is worth using: WebGL 2 must exist and be known to be drawn by a
 * real GPU. A software rasteriser (llvmpipe and the like, as under a virtual display) draws it
 * far slower than the default renderer, slow enough to stall the page under heavy output.
 */
function gpuRendererWorthUsing(): boolean {
  // Benchmarks compare the two renderers in the same window.
  const forced = testOverrides().terminalRenderer;
  if (forced === 'dom' || forced === 'webgl') return forced === 'webgl';
  if (gpuVerdict !== null) return gpuVerdict;
  gpuVerdict = false;
  try {
    const gl = document.createElement('canvas').getContext('webgl2');
    if (gl) {
      const info = gl.getExtension('WEBGL_debug_renderer_info');
      const renderer = String(info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER));
      // WebKit hides the real renderer behind "Apple GPU" off macOS; unknown counts as software.
      const masked = /^Apple GPU$/.test(renderer) && !isMacPlatform(navigator.platform);
      gpuVerdict = !masked && !/llvmpipe|softpipe|swiftshader|software|lavapipe/i.test(renderer);
      gl.getExtension('WEBGL_lose_context')?.loseContext();
    }
  } catch {
    gpuVerdict = false;
  }
  return gpuVerdict;
}

class XtermWidget implements TerminalWidget {
  private readonly terminal: Terminal;
  private readonly fitAddon = new FitAddon();
  private renderer: WebglAddon | null = null;
  private readonly disposables: IDisposable[] = [];

  constructor(colors: TerminalColors) {
    this.terminal = new Terminal({
      cursorBlink: true,
      cursorStyle: 'bar',
      fontFamily: resolvedFontFamily(),
      fontSize: 14,
      lineHeight: 1.5,
      theme: { ...colors },
      scrollback: 1000,
      allowProposedApi: true,
      convertEol: false,
      // Test runs read the screen the way a screen reader does.
      screenReaderMode: testOverrides().terminalScreenReader === true,
    });
    this.terminal.loadAddon(this.fitAddon);
    const mac = isMacPlatform(navigator.platform);
    this.terminal.loadAddon(
      new WebLinksAddon(
        (event, uri) => {
          if (linkActivates(event, mac)) opener.openUrl(uri).catch((error) => console.error('Failed to open link:', error));
        },
        { urlRegex: WEB_ADDRESS },
      ),
    );
  }

  get cols() {
    return this.terminal.cols;
  }

  get rows() {
    return this.terminal.rows;
  }

  open(container: HTMLElement) {
    this.terminal.open(container);
    // Benchmarks read the screen also when no renderer keeps its text in the page (WebGL).
    if (testOverrides().terminalText === true) Object.assign(container, { vorlaTerminalText: () => this.screenText() });
    // The GPU renderer draws far faster; without WebGL the default renderer stays.
    if (!gpuRendererWorthUsing()) return;
    try {
      const webgl = new WebglAddon();
      webgl.onContextLoss(() => {
        webgl.dispose();
        this.renderer = null;
      });
      this.terminal.loadAddon(webgl);
      this.renderer = webgl;
    } catch (error) {
      console.warn('WebGL renderer unavailable, using the default renderer:', error);
      this.renderer = null;
    }
  }

  /** The lines on the screen now, as text. */
  private screenText(): string {
    const buffer = this.terminal.buffer.active;
    const lines: string[] = [];
    for (let row = 0; row < this.terminal.rows; row++) lines.push(buffer.getLine(buffer.viewportY + row)?.translateToString(true) ?? '');
    return lines.join('\n');
  }

  write(data: string, onWritten?: () => void) {
    this.terminal.write(data, onWritten);
  }

  onData(handler: (data: string) => void) {
    const subscription = this.terminal.onData(handler);
    this.disposables.push(subscription);
    return () => subscription.dispose();
  }

  setKeyHandler(handler: (event: KeyboardEvent) => boolean) {
    this.terminal.attachCustomKeyEventHandler(handler);
  }

  fit() {
    try {
      this.fitAddon.fit();
    } catch {
      // not laid out yet
    }
  }

  focus() {
    this.terminal.focus();
  }

  clear() {
    this.terminal.reset();
  }

  getSelection() {
    return this.terminal.getSelection();
  }

  setColors(colors: TerminalColors) {
    this.terminal.options.theme = { ...colors };
  }

  dispose() {
    for (const subscription of this.disposables) subscription.dispose();
    this.renderer?.dispose();
    this.terminal.dispose();
  }
}

export function createTerminalWidget(colors: TerminalColors): TerminalWidget {
  return new XtermWidget(colors);
}
