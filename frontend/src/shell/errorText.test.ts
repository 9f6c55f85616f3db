// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { errorText, type ErrorTextOptions } from './errorText';

class RequestError extends Error {}

const plain: ErrorTextOptions = {};
const objects: ErrorTextOptions = { fromObjects: true };
const ownWords: ErrorTextOptions = { fromObjects: true, elseEmpty: true };
const textOrMessage: ErrorTextOptions = { elseEmpty: true };

describe('errorText', () => {
  it.each([
    ['a rejection text', 'host unreachable', ['host unreachable', 'host unreachable', 'host unreachable', 'host unreachable']],
    ['an empty text', '', ['', '', '', '']],
    ['an error', new Error('permission denied'), ['permission denied', 'permission denied', 'permission denied', 'permission denied']],
    ['an error subclass', new RequestError('quota exceeded'), ['quota exceeded', 'quota exceeded', 'quota exceeded', 'quota exceeded']],
    ['an object with a message', { message: 'no such file' }, ['[object Object]', 'no such file', 'no such file', '']],
    ['an object with a number as message', { message: 42 }, ['[object Object]', '42', '42', '']],
    ['an object without a message', { code: 5 }, ['[object Object]', '[object Object]', '', '']],
    ['undefined', undefined, ['undefined', 'undefined', '', '']],
    ['null', null, ['null', 'null', '', '']],
    ['a number', 7, ['7', '7', '', '']],
  ])('%s', (_name, failure, [asPlain, withObjects, asOwnWords, asTextOrMessage]) => {
    expect(errorText(failure, plain)).toBe(asPlain);
    expect(errorText(failure)).toBe(asPlain);
    expect(errorText(failure, objects)).toBe(withObjects);
    expect(errorText(failure, ownWords)).toBe(asOwnWords);
    expect(errorText(failure, textOrMessage)).toBe(asTextOrMessage);
  });
});
