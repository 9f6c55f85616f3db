import { Component, type ErrorInfo, type ReactNode } from 'react';

interface State {
  error: unknown;
  failed: boolean;
}

export function describeThrown(error: unknown): string {
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  return String(error);
}

/** Replaces the whole page with a crash panel when rendering below it throws. */
export class RootErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: undefined, failed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('[Vorla RootErrorBoundary]', error, info.componentStack);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div
        role="alert"
        style={{
          minHeight: '100vh',
          boxSizing: 'border-box',
          background: '#0b0f17',
          color: '#f8fafc',
          padding: 16,
          fontFamily: 'ui-monospace, SFMono-Regular, Menlo, Consolas, "Liberation Mono", monospace',
          whiteSpace: 'pre-wrap',
        }}
      >
        <h1 style={{ fontSize: 16, fontWeight: 700, margin: '0 0 12px 0' }}>Vorla Frontend Crash</h1>
        <div>{describeThrown(this.state.error)}</div>
      </div>
    );
  }
}
