import { afterEach, describe, expect, it } from 'vitest';

import { en } from './en';
import { es } from './es';
import { ja } from './ja';
import {
  detectLocale,
  documentLanguage,
  storedLocale,
  storeLocale,
  TABLES,
  translate,
  type Locale,
} from './locale';
import { zh } from './zh';

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe('language tables', () => {
  const englishKeys = Object.keys(en);

  it('hold 197 keys', () => {
    // The 194 of the first release, then the singular model count, the key
    // line without a reachable service and the folder picker's select button.
    expect(englishKeys).toHaveLength(197);
    expect(englishKeys.slice(194)).toEqual(['oneModelSelected', 'keyUnavailable', 'selectFolder']);
  });

  it.each([
    ['zh', zh],
    ['ja', ja],
    ['es', es],
  ])('%s has the same keys in the same order, the same placeholders and the brand words', (_, table) => {
    expect(Object.keys(table)).toEqual(englishKeys);
    for (const key of englishKeys as (keyof typeof en)[]) {
      expect(placeholders(table[key]), key).toEqual(placeholders(en[key]));
      expect(table[key].trim(), key).not.toBe('');
      for (const brand of ['KELVARA', 'Kelvara', 'ZAVO Desktop', 'ZAVO']) {
        if (en[key].includes(brand)) expect(table[key], key).toContain(brand);
      }
    }
  });

  it('use exactly the five placeholder names on the keys that carry them', () => {
    const used: Record<string, string[]> = {};
    for (const [key, text] of Object.entries(en)) {
      for (const name of placeholders(text)) (used[name] ??= []).push(key);
    }
    expect(used).toEqual({
      n: ['configureAll', 'selectedModelsCount', 'canvasCount', 'canvasNodeCount'],
      name: ['launched', 'launchedIn', 'configured', 'restart', 'deleteCanvasConfirm'],
      path: ['launchedIn', 'backupAt'],
      names: ['allDone', 'allFailed', 'allDoneAll'],
      version: ['updateAvailable', 'forceUpdateRequired'],
    });
  });
});

describe('translate', () => {
  it('fills every placeholder, numbers in plain decimal form', () => {
    expect(translate('en', 'launchedIn', { name: 'Codex', path: '/Users/me/app' })).toBe(
      'Codex has been launched in /Users/me/app.',
    );
    expect(translate('en', 'configureAll', { n: 3 })).toBe('Configure all (3)');
    expect(translate('zh', 'canvasCount', { n: 12 })).toBe('已保存 12 / 50');
  });

  it('replaces literally, so replacement patterns in a value show as they are', () => {
    expect(translate('en', 'launchedIn', { name: 'Pi', path: "/tmp/a$&b$1$'$`" })).toBe(
      "Pi has been launched in /tmp/a$&b$1$'$`.",
    );
    expect(translate('en', 'launched', { name: '{name}' })).toBe('{name} has been launched.');
  });

  it('leaves placeholders without a value as written', () => {
    expect(translate('en', 'launchedIn')).toBe('{name} has been launched in {path}.');
    expect(translate('es', 'launchedIn', { name: 'Pi' })).toBe('Se ha abierto Pi en {path}.');
  });

  it('falls back to English for a key that a table lacks', () => {
    const saved = TABLES.ja;
    TABLES.ja = { ...ja, retry: undefined };
    try {
      expect(translate('ja', 'retry')).toBe('Retry');
      expect(translate('ja', 'cancel')).toBe('キャンセル');
    } finally {
      TABLES.ja = saved;
    }
  });
});

describe('detectLocale', () => {
  it.each<[string, string[], Locale | null, Locale]>([
    ['a stored language wins', ['ja-JP'], 'es', 'es'],
    ['the first tag that maps wins', ['de-DE', 'ja-JP', 'en-US'], null, 'ja'],
    ['Traditional Chinese gives Chinese', ['zh-TW'], null, 'zh'],
    ['tags are matched case-insensitively', ['ES-mx'], null, 'es'],
    ['English is matched too', ['fr-FR', 'EN-GB', 'zh-CN'], null, 'en'],
    ['no tag that maps gives English', ['de-DE', 'fr'], null, 'en'],
    ['no preferred language gives English', [], null, 'en'],
  ])('%s', (_, preferred, stored, expected) => {
    expect(detectLocale(preferred, stored)).toBe(expected);
  });
});

describe('stored language', () => {
  afterEach(() => localStorage.clear());

  it('counts only one of the four ids', () => {
    expect(storedLocale()).toBeNull();
    localStorage.setItem('zavo.desktop.locale', 'fr');
    expect(storedLocale()).toBeNull();
    storeLocale('ja');
    expect(localStorage.getItem('zavo.desktop.locale')).toBe('ja');
    expect(storedLocale()).toBe('ja');
  });

  it('reads as nothing stored and skips writes when storage throws', () => {
    const proto = Object.getPrototypeOf(localStorage);
    const { getItem, setItem } = proto;
    proto.getItem = () => {
      throw new DOMException('denied', 'SecurityError');
    };
    proto.setItem = () => {
      throw new DOMException('full', 'QuotaExceededError');
    };
    try {
      expect(storedLocale()).toBeNull();
      expect(() => storeLocale('es')).not.toThrow();
    } finally {
      proto.getItem = getItem;
      proto.setItem = setItem;
    }
  });

  it('maps each language to its document language', () => {
    expect((['zh', 'ja', 'es', 'en'] as const).map(documentLanguage)).toEqual(['zh-CN', 'ja-JP', 'es-ES', 'en']);
  });
});
