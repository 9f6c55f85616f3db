// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { detectLanguage, translate, type MessageParams } from './translate';

describe('translate', () => {
  const cases: [string, string, string, MessageParams | undefined, string][] = [
    ['English text', 'en', 'settings.title', undefined, 'Settings'],
    ['Chinese text', 'zh-Hans', 'home.title', undefined, '主页'],
    ['language without a table falls back to English', 'fr', 'settings.theme', undefined, 'Theme'],
    ['key in neither table is the key itself', 'zh-Hans', 'nope.missing', undefined, 'nope.missing'],
    ['prototype names are not keys', 'en', 'toString', undefined, 'toString'],
    ['placeholder replaced', 'en', 'settings.updateCurrentVersion', { version: '1.2.0' }, 'Current version: 1.2.0'],
    ['placeholder in Chinese', 'zh-Hans', 'settings.updateCurrentVersion', { version: '1.2.0' }, '当前版本：1.2.0'],
    ['numbers become text', 'en', 'logs.count', { count: 3 }, '3 logs'],
    ['placeholder without parameter stays', 'en', 'logs.pageStatus', { page: 2 }, 'Page 2 / {total}'],
    ['parameter without placeholder changes nothing', 'en', 'settings.title', { version: '1' }, 'Settings'],
    ['replacement patterns in values stay literal', 'en', 'logs.teamBadge', { team: "$& $' $1" }, "Team: $& $' $1"],
    ['only the first occurrence is replaced', 'en', 'nope {x} {x}', { x: 'a' }, 'nope a {x}'],
    [
      'a value holding another placeholder is not expanded again',
      'en',
      'settings.updateAvailablePromptVersion',
      { currentVersion: '{version}', version: '2.0' },
      'Current version: 2.0\nLatest version: {version}',
    ],
  ];
  it.each(cases)('%s', (_name, language, key, params, expected) => {
    expect(translate(language, key, params)).toBe(expected);
  });
});

describe('detectLanguage', () => {
  const cases: [readonly string[] | undefined, string | undefined, string][] = [
    [['en-US', 'zh-CN'], 'en-US', 'zh-Hans'],
    [['en-GB'], 'en-GB', 'en'],
    [['ZH-TW'], 'ZH-TW', 'zh-Hans'],
    [[], 'zh', 'zh-Hans'],
    [[], 'de-DE', 'en'],
    [undefined, undefined, 'en'],
    [['de-DE', 'fr-FR'], 'de-DE', 'en'],
  ];
  it.each(cases)('%j / %s → %s', (languages, language, expected) => {
    expect(detectLanguage(languages, language)).toBe(expected);
  });
});

describe('texts of a language other than English', () => {
  it('arrive on demand: English until the table has loaded, each load shared and announced once', async () => {
    vi.resetModules();
    const fresh = await import('./translate');
    const heard = vi.fn();
    const stop = fresh.onLanguageLoaded(heard);
    expect(fresh.languageLoaded('zh-Hans')).toBe(false);
    expect(fresh.translate('zh-Hans', 'home.title')).toBe('Home');
    const first = fresh.loadLanguage('zh-Hans');
    expect(fresh.loadLanguage('zh-Hans')).toBe(first);
    await first;
    expect(fresh.translate('zh-Hans', 'home.title')).toBe('主页');
    expect(fresh.languageLoaded('zh-Hans')).toBe(true);
    expect(heard).toHaveBeenCalledTimes(1);
    expect(fresh.loadedLanguageCount()).toBe(1);
    // Languages without a table have nothing to load.
    expect(fresh.languageLoaded('fr')).toBe(true);
    await fresh.loadLanguage('fr');
    expect(heard).toHaveBeenCalledTimes(1);
    stop();
  });
});
