// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { tabLabelParts } from './tabLabel';

describe('tabLabelParts', () => {
  it.each([
    ['alone', 'socks-east', [], { head: 'socks-east', tail: '' }],
    ['two hosts with a common start', 'socks-east', ['socks-west'], { head: 'socks-', tail: 'east' }],
    ['the closest of several decides', 'jump-a1', ['jump-b', 'jump-a2'], { head: 'jump-a', tail: '1' }],
    ['the same title twice is one host twice', 'web', ['web'], { head: 'web', tail: '' }],
    ['a title that is the start of another', 'web', ['web-2'], { head: 'web', tail: '' }],
    ['different from the first character', 'db', ['web'], { head: 'db', tail: '' }],
    ['characters beyond the BMP stay whole', '服务器😀甲', ['服务器😀乙'], { head: '服务器😀', tail: '甲' }],
  ])('%s', (_name, title, others, parts) => {
    expect(tabLabelParts(title, others)).toEqual(parts);
  });
});
