import { ArrowDown, ArrowUp } from 'lucide-react';
import { useEffect, useState } from 'react';
import type { HostRecord } from '../hosts/connectionStore';
import { formatBytes, formatSizeMb, type HostMetricsSnapshot, type NetworkMetric } from './hostMetrics';
import { useHostMetricsProbe } from './hostMetricsProbe';
import type { TerminalColors } from './themes';

export const HISTORY_LENGTH = 30;

/** The interface a panel shows traffic for: the first named en… or eth…, else the first listed. */
export function primaryNetwork(networks: readonly NetworkMetric[]): NetworkMetric | undefined {
  return networks.find((net) => net.name.startsWith('en') || net.name.startsWith('eth')) ?? networks[0];
}

/** Drops the oldest value and appends the new one (null as 0). */
export function pushHistory(history: readonly number[], value: number | null): number[] {
  return [...history.slice(1), value ?? 0];
}

/** A history column's height in percent: the value's share of 100, at least 2 and at most 100. */
export function barHeight(value: number): number {
  return Math.min(100, Math.max(2, value));
}

const zeros = () => Array.from({ length: HISTORY_LENGTH }, () => 0);

function Bar({ label, percent, color, detail }: { label: string; percent: number | null; color: string; detail?: string }) {
  const value = percent ?? 0;
  return (
    <div className="metrics-bar">
      <div className="metrics-row">
        <span>{label}</span>
        <span>
          {detail && <span className="metrics-dim">{detail} </span>}
          {Math.round(value)}%
        </span>
      </div>
      <div className="metrics-track">
        <div className="metrics-fill" style={{ width: `${Math.min(100, Math.max(0, value))}%`, background: color }} />
      </div>
    </div>
  );
}

function History({ title, values, current, color }: { title: string; values: readonly number[]; current: number | null; color: string }) {
  return (
    <div className="metrics-history">
      <div className="metrics-row">
        <span>{title}</span>
        <span>{(current ?? 0).toFixed(1)}%</span>
      </div>
      <div className="metrics-columns" aria-label={title}>
        {values.map((value, index) => (
          <span
            key={index}
            className={`metrics-column${value === 0 ? ' metrics-column-faint' : ''}`}
            style={{ height: `${barHeight(value)}%`, background: color }}
          />
        ))}
      </div>
    </div>
  );
}

interface Props {
  connection: HostRecord;
  active: boolean;
  theme: TerminalColors;
}

/** The performance page of a terminal tab's bottom panel. Its texts are the same in every language. */
export function HostMetricsPanel({ connection, active, theme }: Props) {
  const probe = useHostMetricsProbe(connection, active);
  const snapshot: HostMetricsSnapshot = probe.snapshot;
  const [cpuHistory, setCpuHistory] = useState(zeros);
  const [memoryHistory, setMemoryHistory] = useState(zeros);
  useEffect(() => {
    if (snapshot.collectedAt === null) return;
    setCpuHistory((history) => pushHistory(history, snapshot.cpuUsagePercent));
    setMemoryHistory((history) => pushHistory(history, snapshot.memoryUsedPercent));
  }, [snapshot]);

  const cpuColor = theme.blue || '#3b82f6';
  const memoryColor = theme.yellow || '#eab308';
  const swapColor = theme.red || '#ef4444';
  const network = primaryNetwork(snapshot.networks);
  const column = { background: theme.background };

  return (
    <div
      className="metrics-panel"
      style={{ background: theme.selectionBackground, color: theme.foreground }}
      data-probe-status={probe.status}
    >
      <section className="metrics-column-box metrics-fixed" style={column}>
        <div className="metrics-row">
          <span className="metrics-dim">主机</span>
          <span className="metrics-value" title={snapshot.hostname ?? probe.label}>
            {snapshot.hostname ?? probe.label}
          </span>
        </div>
        <div className="metrics-row">
          <span className="metrics-dim">负载</span>
          <span className="metrics-value">{snapshot.loadAverage ?? '--'}</span>
        </div>
        <Bar label="CPU" percent={snapshot.cpuUsagePercent} color={cpuColor} />
        <Bar
          label="内存"
          percent={snapshot.memoryUsedPercent}
          color={memoryColor}
          detail={`${formatSizeMb(snapshot.memoryUsedMb)}/${formatSizeMb(snapshot.memoryTotalMb)}`}
        />
        <Bar
          label="交换"
          percent={snapshot.swapUsedPercent}
          color={swapColor}
          detail={`${formatSizeMb(snapshot.swapUsedMb)}/${formatSizeMb(snapshot.swapTotalMb)}`}
        />
        {probe.error && (
          <div className="metrics-error" role="alert">
            {probe.error}
          </div>
        )}
        <div className="metrics-row metrics-net">
          <span style={{ color: '#ef4444' }}>
            <ArrowUp size={12} aria-hidden="true" />
            {formatBytes(network?.bytesSent ?? 0)}
          </span>
          <span style={{ color: '#22c55e' }}>
            <ArrowDown size={12} aria-hidden="true" />
            {formatBytes(network?.bytesRecv ?? 0)}
          </span>
          <span className="metrics-dim">{network?.name ?? 'net'}</span>
        </div>
      </section>
      <section className="metrics-column-box metrics-fixed" style={column}>
        <History title="CPU 历史" values={cpuHistory} current={snapshot.cpuUsagePercent} color={cpuColor} />
        <History title="内存历史" values={memoryHistory} current={snapshot.memoryUsedPercent} color={memoryColor} />
      </section>
      <section className="metrics-column-box metrics-processes" style={column}>
        <table>
          <thead>
            <tr>
              <th>内存</th>
              <th>CPU</th>
              <th>命令</th>
            </tr>
          </thead>
          <tbody>
            {snapshot.processes.map((process) => (
              <tr key={process.pid}>
                <td>{formatSizeMb(process.memoryUsedMb)}</td>
                <td>{process.cpuUsagePercent.toFixed(1)}</td>
                <td className="metrics-command" title={process.command}>
                  {process.command}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
        {snapshot.processes.length === 0 && <div className="metrics-dim metrics-empty">暂无进程信息</div>}
      </section>
    </div>
  );
}
