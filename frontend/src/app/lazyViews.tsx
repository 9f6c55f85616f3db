// Views the first paint does not show, each in a chunk of its own, loaded when first drawn.
import { lazy, Suspense, type ComponentProps, type ComponentType, type ReactNode } from 'react';

function lazyNamed<P extends object>(load: () => Promise<ComponentType<P>>) {
  const View = lazy(async () => ({ default: await load() }));
  return function LazyView(props: P & { fallback?: ReactNode }) {
    const { fallback = null, ...rest } = props;
    return (
      <Suspense fallback={fallback}>
        <View {...(rest as ComponentProps<typeof View>)} />
      </Suspense>
    );
  };
}

export const FilePane = lazyNamed(() => import('../files/FilePane').then((m) => m.FilePane));
export const TerminalView = lazyNamed(() => import('../terminal/TerminalView').then((m) => m.TerminalView));
export const TerminalTabEditor = lazyNamed(() => import('../files/TerminalTabEditor').then((m) => m.TerminalTabEditor));
export const TerminalBottomPanel = lazyNamed(() => import('../terminal/TerminalBottomPanel').then((m) => m.TerminalBottomPanel));
export const RdpTabsLayer = lazyNamed(() => import('../rdp/RdpTabsLayer').then((m) => m.RdpTabsLayer));
export const AgentPanel = lazyNamed(() => import('../agent/AgentPanel').then((m) => m.AgentPanel));
export const KeychainView = lazyNamed(() => import('./KeychainView').then((m) => m.KeychainView));
export const PortForwardingView = lazyNamed(() => import('../forwards/PortForwardingView').then((m) => m.PortForwardingView));
export const KnownHostsView = lazyNamed(() => import('../knownHosts/KnownHostsView').then((m) => m.KnownHostsView));
export const SnippetsView = lazyNamed(() => import('../snippets/SnippetsView').then((m) => m.SnippetsView));
export const ConnectionLogsView = lazyNamed(() => import('../logs/ConnectionLogsView').then((m) => m.ConnectionLogsView));
export const SettingsView = lazyNamed(() => import('./SettingsView').then((m) => m.SettingsView));
export const StorageNotices = lazyNamed(() => import('../shell/StorageNotices').then((m) => m.StorageNotices));
