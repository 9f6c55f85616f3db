// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { classifyRemoteOs, hostIcon, hostVisual, needsOsProbe, type HostVisualSource } from './osMap';

describe('classifyRemoteOs', () => {
  const cases: [string, string][] = [
    ['ubuntu|debian', 'ubuntu'],
    ['rocky|rhel centos fedora', 'rocky'],
    ['almalinux|rhel centos fedora', 'almalinux'],
    ['debian|', 'debian'],
    ['Darwin|', 'unknown'],
    ['|', 'unknown'],
    ['', 'unknown'],
    ['ID=arch', 'arch'],
    ['NAME="Alma Linux"', 'almalinux'],
    ['pop|ubuntu debian', 'ubuntu'],
    ['linuxmint|ubuntu', 'ubuntu'],
    ['opensuse-leap|suse opensuse', 'opensuse'],
    ['ol|fedora', 'fedora'],
    ['\r\nCENTOS\r\n|rhel fedora', 'centos'],
    ['Red Hat Enterprise', 'rhel'],
    ['manjaro|arch', 'arch'],
    ['Linux|', 'linux'],
    ['gentoo|x|ubuntu', 'ubuntu'],
    ['welcome to ubuntu 22.04', 'ubuntu'],
  ];
  it.each(cases)('%j → %s', (answer, expected) => {
    expect(classifyRemoteOs(answer)).toBe(expected);
  });
});

describe('host visuals', () => {
  const cases: [string, HostVisualSource, string, string][] = [
    ['RDP host is Windows blue whatever its system', { protocol: 'rdp', detectedOs: 'debian' }, '#0078d4', 'windows'],
    ['own colour before detection', { protocol: 'ssh', color: '#ff00aa' }, '#ff00aa', 'server'],
    ['table colour after detection', { protocol: 'ssh', color: '#ff00aa', detectedOs: 'debian' }, '#A81D33', 'logo'],
    ['id missing from the table', { detectedOs: 'plan9', color: '#ff00aa' }, '#64748b', 'server'],
    ['unknown without own colour', { detectedOs: 'unknown' }, '#64748b', 'server'],
    ['generic linux has no logo', { detectedOs: 'linux' }, '#3b82f6', 'server'],
  ];
  it.each(cases)('%s', (_name, host, accent, icon) => {
    const visual = hostVisual(host);
    expect(visual.accent).toBe(accent);
    expect(visual.background).toBe(accent);
    expect(visual.foreground).toBe('#ffffff');
    expect(hostIcon(host).kind).toBe(icon);
  });

  const probes: [string | undefined, boolean][] = [
    [undefined, true],
    ['unknown', true],
    ['centos', true],
    ['ubuntu', false],
    ['linux', false],
  ];
  it.each(probes)('detectedOs %s needs probing: %s', (detectedOs, expected) => {
    expect(needsOsProbe({ detectedOs })).toBe(expected);
  });
});
