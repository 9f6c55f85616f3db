// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { AgentConversation } from './agentHistoryStore';
import { builtinTag, groupConversations, modelFamily, relativeTime, safeLinkUrl } from './panelRules';

describe('model icon family', () => {
  it.each([
    [{ display_name: 'Gemini 2.5 Pro', provider_kind: 'openai' }, 'gemini'],
    [{ display_name: 'my claude', provider_kind: 'custom-openai' }, 'anthropic'],
    [{ display_name: 'X', model_identifier: 'deepseek-chat' }, 'deepseek'],
    [{ display_name: 'GLM-4', provider_kind: 'openai' }, 'glm'],
    [{ display_name: 'gpt-4.1' }, 'openai'],
    [{ display_name: 'Mystery', provider_kind: 'Anthropic' }, 'anthropic'],
    [{ display_name: 'Mystery', provider_kind: 'zhipu-ai' }, 'glm'],
    [{ display_name: 'Mystery', provider_kind: 'custom-anthropic' }, 'anthropic'],
    [{ display_name: 'Mystery', provider_kind: 'custom-openai' }, 'openai'],
    [{ display_name: 'Mystery', provider_kind: 'local' }, 'custom'],
  ])('%j → %s', (model, family) => {
    expect(modelFamily(model)).toBe(family);
  });

  it('tags built-in models', () => {
    expect(builtinTag({ display_name: 'Fast', description: 'public BETA' })).toBe('Beta');
    expect(builtinTag({ display_name: 'Next (preview)' })).toBe('Preview');
    expect(builtinTag({ display_name: 'Plain' })).toBeNull();
  });
});

describe('history groups', () => {
  const now = new Date(2026, 5, 20, 15, 0, 0);
  const midnight = new Date(2026, 5, 20).getTime();
  const day = 86_400_000;
  const conv = (id: string, updatedAt: number) => ({ id, updatedAt }) as AgentConversation;

  it("groups against today's midnight and leaves empty groups out", () => {
    const groups = groupConversations(
      [
        conv('a', midnight + 1),
        conv('b', midnight - 1),
        conv('c', midnight - 8 * day),
        conv('d', midnight - 31 * day),
        conv('e', midnight - 7 * day),
      ],
      now,
    );
    expect(groups.map((g) => [g.group, g.conversations.map((c) => c.id)])).toEqual([
      ['今天', ['a']],
      ['本周内', ['b', 'e']],
      ['本月内', ['c']],
      ['更早', ['d']],
    ]);
    expect(groupConversations([conv('x', midnight - 40 * day)], now).map((g) => g.group)).toEqual(['更早']);
  });

  it.each([
    [-30_000, 'en', 'this minute'],
    [-5 * 60_000, 'en', '5 minutes ago'],
    [-3 * 3_600_000, 'en', '3 hours ago'],
    [-1 * 86_400_000, 'en', 'yesterday'],
    [-1 * 86_400_000, 'zh-Hans', '昨天'],
    [-14 * 86_400_000, 'en', '2 weeks ago'],
    [-400 * 86_400_000, 'en', 'last year'],
  ])('relative time %i in %s', (diff, language, text) => {
    expect(relativeTime(1_000_000_000_000 + diff, 1_000_000_000_000, language)).toBe(text);
  });
});

describe('link addresses', () => {
  it.each([
    ['https://example.com/a', 'https://example.com/a'],
    ['HTTP://x', 'HTTP://x'],
    ['mailto:a@b.c', 'mailto:a@b.c'],
    ['xmpp:me@host', 'xmpp:me@host'],
    ['javascript:alert(1)', ''],
    ['JavaScript:alert(1)', ''],
    ['vbscript:x', ''],
    ['data:text/html,hi', ''],
    ['file:///etc/passwd', ''],
    ['/relative?x=1:2', '/relative?x=1:2'],
    ['#frag', '#frag'],
  ])('%s → %j', (url, expected) => {
    expect(safeLinkUrl(url)).toBe(expected);
  });
});
