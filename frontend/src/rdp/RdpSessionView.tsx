import { useEffect, useRef, useState } from 'react';
import type { HostRecord } from '../hosts/connectionStore';
import { resolve_secret_values } from '../hosts/resolveSecrets';
import { t as translateNow, useT } from '../shell/i18n';
import { useSettingsStore } from '../shell/settingsStore';
import { rdpProxyError, rdpProxyStatus, startRdpProxy, stopRdpProxy } from './rdpProxy';
import { initialiseRdpClient, rdpClientModule, repaintClientCanvas, type RdpUserInteraction } from './rdpClient';
import {
  connectTimeoutText,
  fitRdpDesktopSize,
  proxyStatusLine,
  RDP_CONNECT_TIMEOUT_MS,
  RDP_HIDDEN_CONTAINER_TEXT,
  RDP_OUTBOUND_MESSAGE_SIZE_LIMIT,
  RDP_RESIZE_DEBOUNCE_MS,
  RDP_SCALE_FIT,
  rdpDestination,
  rdpFailureText,
} from './rdpRules';

type ViewState = 'connecting' | 'connected' | 'failed';

/** One run of the view: what its take-down must undo. */
interface Run {
  gone: boolean;
  element?: HTMLElement;
  onReady?: (event: Event) => void;
  handle?: RdpUserInteraction;
  sessionId?: string;
  observer?: ResizeObserver;
  timer?: ReturnType<typeof setTimeout>;
}

function withTimeout<T>(work: Promise<T>, ms: number, text: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(text)), ms);
    work.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

function takeDown(run: Run, container: HTMLElement): void {
  run.gone = true;
  if (run.element && run.onReady) run.element.removeEventListener('ready', run.onReady);
  run.observer?.disconnect();
  if (run.timer !== undefined) clearTimeout(run.timer);
  try {
    run.handle?.shutdown();
  } catch {
    // Already down.
  }
  run.handle = undefined;
  if (run.sessionId) {
    const sessionId = run.sessionId;
    run.sessionId = undefined;
    stopRdpProxy(sessionId);
  }
  container.replaceChildren();
}

export function RdpSessionView({ host }: { host: HostRecord }) {
  const t = useT();
  const language = useSettingsStore((s) => s.language);
  const containerRef = useRef<HTMLDivElement>(null);
  const [state, setState] = useState<ViewState>('connecting');
  const [failure, setFailure] = useState('');
  const [proxySession, setProxySession] = useState<string | undefined>();
  const [desktopSize, setDesktopSize] = useState<string | undefined>();
  const destination = rdpDestination(host);
  // Sync pulls and team reloads hand in equal copies of the record; only a changed record restarts the session.
  const hostKey = JSON.stringify(host);
  const hostRef = useRef(host);
  hostRef.current = host;

  useEffect(() => {
    const container = containerRef.current!;
    const host = hostRef.current;
    const run: Run = { gone: false };
    setState('connecting');
    setFailure('');
    setProxySession(undefined);
    setDesktopSize(undefined);

    const fail = async (error: unknown, withStatus: boolean) => {
      if (run.gone) return;
      let text = await rdpFailureText(error, run.sessionId, rdpProxyError);
      if (withStatus && run.sessionId) {
        try {
          const status = await rdpProxyStatus(run.sessionId);
          if (status) text = `${text}\n${proxyStatusLine(status)}`;
        } catch {
          // The message stands as it is.
        }
      }
      if (run.gone) return;
      setFailure(text);
      setState('failed');
    };

    const resizeSoon = () => {
      if (run.timer !== undefined) clearTimeout(run.timer);
      run.timer = setTimeout(() => {
        run.timer = undefined;
        const size = fitRdpDesktopSize(container);
        if (!size || !run.handle || run.gone) return;
        run.handle.resize(size.width, size.height);
        // The client sizes its canvas to the request at once, while the server may keep its
        // desktop size: fitted again, the picture keeps the desktop's aspect (letterboxed)
        // until the server's new size arrives, which the client fits by itself.
        run.handle.setScale(RDP_SCALE_FIT);
        setDesktopSize(`${size.width}x${size.height}`);
        // After the next frame, once the shown layer has been laid out and painted.
        requestAnimationFrame(() => requestAnimationFrame(() => !run.gone && repaintClientCanvas(run.element)));
      }, RDP_RESIZE_DEBOUNCE_MS);
    };

    const connect = async (handle: RdpUserInteraction, module: Awaited<ReturnType<typeof rdpClientModule>>) => {
      const resolved = await resolve_secret_values(host);
      if (run.gone) return;
      const password = typeof resolved.password === 'string' ? resolved.password.trim() : '';
      if (!password) throw new Error(translateNow('rdp.errors.passwordMissing'));

      const started = await startRdpProxy(host);
      if (run.gone) {
        stopRdpProxy(started.sessionId);
        return;
      }
      run.sessionId = started.sessionId;
      run.handle = handle;
      setProxySession(started.sessionId);

      let builder = handle
        .configBuilder()
        .withUsername(host.username)
        .withPassword(password)
        .withDestination(destination)
        .withProxyAddress(started.proxyAddress)
        .withAuthToken(started.authToken)
        .withExtension(module.extension('display_control', true))
        .withExtension(module.extension('enable_credssp', true))
        .withExtension(module.extension('outbound_message_size_limit', RDP_OUTBOUND_MESSAGE_SIZE_LIMIT));
      const domain = host.domain?.trim();
      if (domain) builder = builder.withServerDomain(domain);
      const size = fitRdpDesktopSize(container);
      if (!size) throw new Error(RDP_HIDDEN_CONTAINER_TEXT);
      builder = builder.withDesktopSize(size);
      setDesktopSize(`${size.width}x${size.height}`);

      const session = await withTimeout(handle.connect(builder.build()), RDP_CONNECT_TIMEOUT_MS, connectTimeoutText(destination));
      if (run.gone) {
        takeDown(run, container);
        return;
      }
      handle.setVisibility(true);
      handle.setEnableClipboard(true);
      handle.setEnableAutoClipboard(true);
      setState('connected');
      setFailure('');

      run.observer = new ResizeObserver(resizeSoon);
      run.observer.observe(container);
      resizeSoon();

      session.run().then(
        () => {},
        (error) => {
          if (!run.gone) void fail(error, false);
        },
      );
    };

    (async () => {
      const module = await rdpClientModule();
      if (run.gone) return;
      const element = document.createElement(module.elementName) as HTMLElement & { module?: unknown };
      element.module = module.bindings;
      element.setAttribute('scale', 'fit');
      element.setAttribute('flexcenter', 'true');
      element.setAttribute('verbose', 'false');
      element.className = 'rdp-client';
      run.element = element;
      run.onReady = (event) => {
        run.element?.removeEventListener('ready', run.onReady!);
        const handle = (event as CustomEvent<{ irgUserInteraction: RdpUserInteraction }>).detail.irgUserInteraction;
        initialiseRdpClient(module)
          .then(() => (run.gone ? undefined : connect(handle, module)))
          .catch((error) => fail(error, true));
      };
      element.addEventListener('ready', run.onReady);
      container.replaceChildren(element);
    })().catch((error) => fail(error, true));

    return () => takeDown(run, container);
    // A changed host record, another destination or another language starts a new run.
  }, [hostKey, destination, language]);

  return (
    // The proxy's session id and the desktop size last asked for name the tab's session for
    // support and tests.
    <div className="rdp-session" data-proxy-session={proxySession} data-desktop-size={desktopSize}>
      <div className="rdp-container" ref={containerRef} />
      {state === 'connecting' && (
        <div className="rdp-overlay" role="status">
          <div className="rdp-notice">{t('rdp.connecting', { destination })}</div>
        </div>
      )}
      {state === 'failed' && (
        <div className="rdp-overlay">
          <div className="rdp-failure" role="alert">
            <div className="rdp-failure-title">{t('rdp.connectionFailed')}</div>
            <div className="rdp-failure-text">{failure || t('rdp.errors.unknown')}</div>
          </div>
        </div>
      )}
    </div>
  );
}
