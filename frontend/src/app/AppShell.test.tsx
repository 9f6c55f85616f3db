import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useConnectionStore, type HostRecord } from '../hosts/connectionStore';
import { installFakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { AppShell } from './AppShell';
import { RootErrorBoundary } from '../shell/RootErrorBoundary';
import { SETTINGS_STORAGE_KEY, useSettingsStore } from '../shell/settingsStore';
import { useShellStore } from '../shell/shellStore';
import { useTabStore } from '../shell/tabStore';
import { ThemeProvider, THEME_STORAGE_KEY } from '../shell/theme';
import { testHost } from '../test/hosts';

function renderApp() {
  return render(
    <RootErrorBoundary>
      <ThemeProvider>
        <AppShell />
      </ThemeProvider>
    </RootErrorBoundary>,
  );
}

const tabLabels = () => screen.getAllByRole('tab').map((tab) => tab.textContent?.replace('×', ''));

beforeEach(() => {
  resetStores();
  document.documentElement.className = '';
});

describe('title bar and tabs', () => {
  it('opens a local terminal with the plus button and returns home when it closes', () => {
    renderApp();
    expect(tabLabels()).toEqual(['Home', 'SFTP']);
    fireEvent.click(screen.getByRole('button', { name: 'Local Terminal' }));
    expect(tabLabels()).toEqual(['Home', 'SFTP', 'Local Terminal']);
    const terminalTab = screen.getAllByRole('tab')[2];
    expect(terminalTab).toHaveAttribute('aria-selected', 'true');
    // A connected local terminal shows the panel toggles.
    expect(screen.getByRole('button', { name: '显示左侧窗口' })).toBeInTheDocument();
    fireEvent.click(within(terminalTab).getByRole('button'));
    expect(tabLabels()).toEqual(['Home', 'SFTP']);
    expect(useTabStore.getState().activeTabId).toBe('home');
    expect(screen.queryByRole('button', { name: '显示左侧窗口' })).not.toBeInTheDocument();
  });

  it('keeps the active tab of the scrolling strip in sight, never Home or SFTP, which stand outside it', () => {
    const scrolled: string[] = [];
    const own = Object.getOwnPropertyDescriptor(Element.prototype, 'scrollIntoView');
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this.getAttribute('title') ?? '');
    };
    try {
      renderApp();
      expect(scrolled).toEqual([]);
      fireEvent.click(screen.getByRole('button', { name: 'Local Terminal' }));
      expect(scrolled).toEqual(['Local Terminal']);
      fireEvent.click(screen.getAllByRole('tab')[1]);
      fireEvent.click(screen.getAllByRole('tab')[0]);
      expect(scrolled).toEqual(['Local Terminal']);
      fireEvent.click(screen.getAllByRole('tab')[2]);
      expect(scrolled).toEqual(['Local Terminal', 'Local Terminal']);
    } finally {
      if (own) Object.defineProperty(Element.prototype, 'scrollIntoView', own);
      else delete (Element.prototype as Partial<Element>).scrollIntoView;
    }
  });

  it('fixed tabs have no close button', () => {
    renderApp();
    for (const tab of screen.getAllByRole('tab')) expect(within(tab).queryByRole('button')).toBeNull();
  });

  it('panel toggles flip the shell fields and the AI setting, with Chinese labels', () => {
    renderApp();
    fireEvent.click(screen.getByRole('button', { name: 'Local Terminal' }));
    fireEvent.click(screen.getByRole('button', { name: '显示左侧窗口' }));
    fireEvent.click(screen.getByRole('button', { name: '显示底部窗口' }));
    fireEvent.click(screen.getByRole('button', { name: '显示 Agent 面板' }));
    expect(useShellStore.getState()).toMatchObject({ isLeftPanelVisible: true, isBottomPanelVisible: true });
    expect(useSettingsStore.getState().agentChatVisible).toBe(true);
    expect(screen.getByRole('button', { name: '隐藏左侧窗口' })).toHaveAttribute('aria-pressed', 'true');
  });

  it('a terminal tab that is not connected shows no panel toggles', () => {
    renderApp();
    fireEvent.click(screen.getByRole('button', { name: 'Local Terminal' }));
    const id = useTabStore.getState().activeTabId;
    act(() => useShellStore.getState().setConnectionStatus(id, 'connecting'));
    expect(screen.queryByRole('button', { name: '显示左侧窗口' })).toBeNull();
    act(() => useShellStore.getState().setConnectionStatus(id, null));
    expect(screen.getByRole('button', { name: '显示左侧窗口' })).toBeInTheDocument();
  });

  it('window buttons minimise, maximise or restore and close through the bridge', async () => {
    let maximized = false;
    const fake = installFakeBridge()
      .on('plugin:window|is_maximized', () => maximized)
      .on('plugin:window|maximize', () => {
        maximized = true;
        return null;
      });
    renderApp();
    await waitFor(() => expect(fake.commands()).toContain('plugin:window|is_maximized'));
    fireEvent.click(screen.getByRole('button', { name: '最小化' }));
    fireEvent.click(screen.getByRole('button', { name: '最大化' }));
    await waitFor(() => expect(fake.commands()).toContain('plugin:window|maximize'));
    // The window reports its new state after the resize that maximising causes.
    fireEvent(window, new Event('resize'));
    const restore = await screen.findByRole('button', { name: '还原' });
    fireEvent.click(restore);
    fireEvent.click(screen.getByRole('button', { name: '关闭' }));
    await waitFor(() => expect(fake.commands()).toContain('plugin:window|close'));
    expect(fake.commands().filter((cmd) => cmd.startsWith('plugin:window|') && !cmd.endsWith('is_maximized'))).toEqual([
      'plugin:window|minimize',
      'plugin:window|maximize',
      'plugin:window|unmaximize',
      'plugin:window|close',
    ]);
  });

  it('a failing window command is logged and changes nothing', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    installFakeBridge().on('plugin:window|minimize', () => {
      throw 'not allowed';
    });
    renderApp();
    fireEvent.click(screen.getByRole('button', { name: '最小化' }));
    await waitFor(() => expect(error).toHaveBeenCalledWith('Failed to minimize window:', 'not allowed'));
    error.mockRestore();
  });

  it('without the bridge the window buttons call nothing and the page still renders', () => {
    renderApp();
    expect(() => fireEvent.click(screen.getByRole('button', { name: '关闭' }))).not.toThrow();
    expect(screen.getByRole('button', { name: 'Hosts' })).toBeInTheDocument();
  });

  it('narrow layout outside the desktop window: no window buttons, a navigation button that opens the home drawer', () => {
    resetStores({ mobile: true });
    renderApp();
    expect(screen.queryByRole('button', { name: '最小化' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '打开导航' }));
    const drawer = screen.getByRole('dialog', { name: 'Home' });
    expect(within(drawer).getByText('切换主页模块')).toBeInTheDocument();
    fireEvent.click(within(drawer).getByRole('button', { name: 'Port Forwarding' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.querySelector('.home-header')).toHaveTextContent('Port Forwarding');
  });

  it('a narrow desktop window keeps its window buttons', async () => {
    resetStores({ mobile: true });
    const fake = installFakeBridge();
    renderApp();
    fireEvent.click(screen.getByRole('button', { name: '关闭' }));
    await waitFor(() => expect(fake.commands()).toContain('plugin:window|close'));
    expect(screen.getByRole('button', { name: '最小化' })).toBeInTheDocument();
  });

  it('on macOS there are no window buttons and a 64 px strip leads the bar', () => {
    const agent = vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)');
    renderApp();
    expect(screen.queryByRole('button', { name: '关闭' })).toBeNull();
    expect(document.querySelector('.lead-strip')).toHaveStyle({ width: '64px' });
    agent.mockRestore();
  });
});

describe('home navigation and settings', () => {
  it('starts on hosts and lists the seven items in order', () => {
    renderApp();
    const nav = document.querySelector('.home-sidebar')!;
    expect(
      within(nav as HTMLElement)
        .getAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual(['Hosts', 'Keychain', 'Port Forwarding', 'Snippets', 'Known Hosts', 'Logs', 'Settings']);
    expect(screen.getByRole('button', { name: 'Hosts' })).toHaveAttribute('aria-current', 'page');
  });

  it('switching the language changes every visible text at once and is stored', async () => {
    renderApp();
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    expect(await screen.findByRole('heading', { level: 1 })).toHaveTextContent('Settings');
    fireEvent.click(screen.getByRole('button', { name: '简体中文' }));
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('设置');
    expect(screen.getByRole('button', { name: '主机' })).toBeInTheDocument();
    expect(tabLabels()).toEqual(['主页', 'SFTP']);
    expect(screen.getByText('外观', { selector: 'h2' })).toBeInTheDocument();
    expect(JSON.parse(localStorage.getItem(SETTINGS_STORAGE_KEY)!).state.language).toBe('zh-Hans');
  });

  it('a tab title keeps the language it was made in', () => {
    renderApp();
    fireEvent.click(screen.getByRole('button', { name: 'Local Terminal' }));
    act(() => useSettingsStore.getState().setLanguage('zh-Hans'));
    expect(tabLabels()).toEqual(['主页', 'SFTP', 'Local Terminal']);
  });

  it('"Dark" sets the dark class and vorla-theme and leaves vorla-settings unchanged', async () => {
    act(() => useSettingsStore.getState().setTerminalTheme('dracula'));
    renderApp();
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    await screen.findByRole('button', { name: 'Dark' });
    const before = localStorage.getItem(SETTINGS_STORAGE_KEY);
    expect(before).toContain('dracula');
    fireEvent.click(screen.getByRole('button', { name: 'Dark' }));
    expect(document.documentElement).toHaveClass('dark');
    expect(document.documentElement).not.toHaveClass('light');
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBe('dark');
    expect(localStorage.getItem(SETTINGS_STORAGE_KEY)).toBe(before);
    fireEvent.click(screen.getByRole('button', { name: 'Light' }));
    expect(document.documentElement.className).toBe('light');
  });

  it('the terminal theme list shows the placeholder for an unknown id and stores a choice', async () => {
    act(() => useSettingsStore.getState().setTerminalTheme('gone-theme'));
    renderApp();
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    const select = (await screen.findByLabelText('Terminal Theme')) as HTMLSelectElement;
    expect(select.selectedOptions[0].textContent).toBe('Select a theme');
    fireEvent.change(select, { target: { value: 'dracula' } });
    expect(useSettingsStore.getState().terminalTheme).toBe('dracula');
    expect(screen.queryByText('Select a theme')).toBeNull();
  });
});

describe('a terminal tab whose saved host is deleted', () => {
  const host: HostRecord = testHost({ port: 2222, username: 'vorlatest' });

  it('keeps its session on that host instead of starting a local shell', async () => {
    const bridge = installFakeBridge();
    bridge.on('start_ssh_terminal', () => 'ssh-1');
    bridge.on('start_local_terminal', () => 'local-1');
    useConnectionStore.setState({ connections: [host] });
    useTabStore.getState().addTab({ id: 'conn-h1-1', title: 'Box', type: 'terminal', connectionId: 'h1' });
    renderApp();
    await waitFor(() => expect(bridge.commands()).toContain('start_ssh_terminal'));

    act(() => useConnectionStore.setState({ connections: [] }));
    await act(async () => {});
    expect(bridge.commands()).not.toContain('start_local_terminal');
    expect(bridge.commands().filter((cmd) => cmd === 'start_ssh_terminal')).toHaveLength(1);
    expect(bridge.commands()).not.toContain('stop_local_terminal');
  });
});

describe('theme and crash panel', () => {
  const systemCases: [string | null, boolean, string][] = [
    [null, true, 'dark'],
    [null, false, 'light'],
    ['system', true, 'dark'],
    ['light', true, 'light'],
    ['dark', false, 'dark'],
    ['bogus', false, 'light'],
  ];
  it.each(systemCases)('stored %s with a dark system %s gives %s', (stored, dark, expected) => {
    if (stored !== null) localStorage.setItem(THEME_STORAGE_KEY, stored);
    const media = vi.spyOn(window, 'matchMedia').mockImplementation(
      (query) =>
        ({
          matches: query.includes('dark') && dark,
          media: query,
          addEventListener() {},
          removeEventListener() {},
        }) as unknown as MediaQueryList,
    );
    render(
      <ThemeProvider>
        <div />
      </ThemeProvider>,
    );
    expect(document.documentElement.className).toBe(expected);
    media.mockRestore();
  });

  const crashCases: [string, unknown, string][] = [
    ['an Error', new TypeError('boom happened'), 'TypeError: boom happened'],
    ['a plain value', 'just text', 'just text'],
  ];
  it.each(crashCases)('a component throwing %s shows the crash panel', (_name, thrown, text) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    function Broken(): never {
      throw thrown;
    }
    render(
      <RootErrorBoundary>
        <Broken />
      </RootErrorBoundary>,
    );
    expect(screen.getByRole('heading', { name: 'Vorla Frontend Crash' })).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    expect(error).toHaveBeenCalledWith('[Vorla RootErrorBoundary]', thrown, expect.any(String));
    error.mockRestore();
  });
});
