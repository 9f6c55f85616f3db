import { Download, Languages, Palette, RefreshCw, UserRound, Users, type LucideIcon } from 'lucide-react';
import type { ReactNode } from 'react';
import { AccountSection } from '../account/AccountSection';
import { SyncSection } from '../sync/SyncSection';
import { TeamSettingsSection } from '../teams/TeamSettingsSection';
import { TERMINAL_THEMES } from '../terminal/themes';
import { UpdateSection } from '../updates/UpdateSection';
import { useT, type MessageKey } from '../shell/i18n';
import { useSettingsStore } from '../shell/settingsStore';
import { useTheme, type Theme } from '../shell/theme';

export interface SettingsSection {
  id: string;
  titleKey: MessageKey;
  icon: LucideIcon;
  render: () => ReactNode;
}

function Choice({ selected, onClick, children }: { selected: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" className={`choice${selected ? ' choice-selected' : ''}`} aria-pressed={selected} onClick={onClick}>
      {children}
    </button>
  );
}

function LanguageSection() {
  const t = useT();
  const language = useSettingsStore((s) => s.language);
  const setLanguage = useSettingsStore((s) => s.setLanguage);
  return (
    <div className="card">
      <div className="choice-row">
        <Choice selected={language === 'en'} onClick={() => setLanguage('en')}>
          {t('settings.language.en')}
        </Choice>
        <Choice selected={language === 'zh-Hans'} onClick={() => setLanguage('zh-Hans')}>
          {t('settings.language.zh-Hans')}
        </Choice>
      </div>
    </div>
  );
}

const THEMES: { value: Theme; key: MessageKey }[] = [
  { value: 'light', key: 'settings.theme.light' },
  { value: 'dark', key: 'settings.theme.dark' },
  { value: 'system', key: 'settings.theme.system' },
];

function AppearanceSection() {
  const t = useT();
  const { theme, setTheme } = useTheme();
  const terminalTheme = useSettingsStore((s) => s.terminalTheme);
  const setTerminalTheme = useSettingsStore((s) => s.setTerminalTheme);
  const known = TERMINAL_THEMES.some((entry) => entry.id === terminalTheme);
  const swatch = TERMINAL_THEMES.find((entry) => entry.id === terminalTheme)?.theme.background;
  return (
    <div className="card">
      <div className="field-label">{t('settings.theme')}</div>
      <div className="choice-row">
        {THEMES.map((entry) => (
          <Choice key={entry.value} selected={theme === entry.value} onClick={() => setTheme(entry.value)}>
            {t(entry.key)}
          </Choice>
        ))}
      </div>
      <label className="field-label" htmlFor="terminal-theme-select">
        {t('settings.terminalTheme')}
      </label>
      <div className="select-with-swatch">
        {swatch && <span className="swatch" style={{ background: swatch }} aria-hidden="true" />}
        <select
          id="terminal-theme-select"
          value={known ? terminalTheme : ''}
          onChange={(event) => {
            if (event.target.value) setTerminalTheme(event.target.value);
          }}
        >
          {!known && (
            <option value="" disabled>
              Select a theme
            </option>
          )}
          {TERMINAL_THEMES.map((entry) => (
            <option key={entry.id} value={entry.id} style={{ background: entry.theme.background, color: entry.theme.foreground }}>
              ● {entry.name}
            </option>
          ))}
        </select>
      </div>
    </div>
  );
}

/**
 * Sections in page order. Account, sync, updates and team sharing join this
 * list (before language) when their features land.
 */
export const SETTINGS_SECTIONS: SettingsSection[] = [
  { id: 'account', titleKey: 'settings.account', icon: UserRound, render: () => <AccountSection /> },
  { id: 'sync', titleKey: 'settings.syncTitle', icon: RefreshCw, render: () => <SyncSection /> },
  { id: 'update', titleKey: 'settings.updateTitle', icon: Download, render: () => <UpdateSection /> },
  { id: 'team-sharing', titleKey: 'settings.teamSharingTitle', icon: Users, render: () => <TeamSettingsSection /> },
  { id: 'language', titleKey: 'settings.language', icon: Languages, render: () => <LanguageSection /> },
  { id: 'appearance', titleKey: 'settings.appearance', icon: Palette, render: () => <AppearanceSection /> },
];

export function SettingsView() {
  const t = useT();
  const scrollTo = (id: string) => document.getElementById(id)?.scrollIntoView({ behavior: 'smooth', block: 'start' });
  return (
    <div className="settings-view">
      <header className="view-header" data-vorla-drag-region="">
        <h1>{t('settings.title')}</h1>
      </header>
      <div className="settings-body">
        <nav className="settings-toc" aria-label={t('settings.title')}>
          <div className="toc-heading">{t('settings.title')}</div>
          <div className="toc-list">
            {SETTINGS_SECTIONS.map((section) => (
              <button type="button" key={section.id} className="toc-entry" onClick={() => scrollTo(section.id)}>
                {t(section.titleKey)}
              </button>
            ))}
          </div>
        </nav>
        <div id="settings-scroll-container" className="settings-scroll">
          <div className="settings-column">
            {SETTINGS_SECTIONS.map((section) => {
              const Icon = section.icon;
              return (
                <section key={section.id} id={section.id} className="settings-section">
                  <h2 className="section-heading">
                    <Icon size={16} aria-hidden="true" />
                    {t(section.titleKey)}
                  </h2>
                  {section.render()}
                </section>
              );
            })}
          </div>
        </div>
      </div>
    </div>
  );
}
