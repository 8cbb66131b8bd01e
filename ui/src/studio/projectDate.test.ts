import { describe, expect, it } from 'vitest';

import { formatProjectDate } from './projectDate';

describe('formatProjectDate', () => {
  const ms = Date.UTC(2026, 2, 5, 14, 7);
  const expected = (region: string) =>
    new Intl.DateTimeFormat(region, { dateStyle: 'medium', timeStyle: 'short' }).format(ms);

  it.each([
    ['zh', 'zh-CN'],
    ['ja', 'ja-JP'],
    ['es', 'es-ES'],
    ['en', 'en-US'],
    ['fr', 'en-US'],
  ])('formats for %s in the %s form', (locale, region) => {
    expect(formatProjectDate(ms, locale)).toBe(expected(region));
  });
});
