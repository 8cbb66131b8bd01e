// The page's four languages, the text lookup and the stored language choice.

import { readStored, STORAGE_KEYS, writeStored } from '../storage';
import { en, type TextKey } from './en';
import { es } from './es';
import { ja } from './ja';
import { zh } from './zh';

export type { TextKey } from './en';

export type Locale = 'zh' | 'en' | 'ja' | 'es';

/** The languages in the order every language choice lists them, each by its own name. */
export const LANGUAGES: ReadonlyArray<{ id: Locale; name: string }> = [
  { id: 'zh', name: '中文' },
  { id: 'en', name: 'English' },
  { id: 'ja', name: '日本語' },
  { id: 'es', name: 'Español' },
];

export const TABLES: Record<Locale, Partial<Record<TextKey, string>>> = { zh, en, ja, es };

export type TextValues = Record<string, string | number>;

/** Bound to one language and handed to every view. */
export type Translate = (key: TextKey, values?: TextValues) => string;

export function isLocale(value: unknown): value is Locale {
  return value === 'zh' || value === 'en' || value === 'ja' || value === 'es';
}

/**
 * The text for `key` in `locale` (English when that table lacks it), with every
 * "{name}" replaced literally by its value; placeholders without a value stay.
 */
export function translate(locale: Locale, key: TextKey, values?: TextValues): string {
  let text = TABLES[locale]?.[key] ?? en[key];
  if (!values) return text;
  for (const [name, value] of Object.entries(values)) {
    // split/join replaces literally: a value such as "/tmp/a$&b" is not a pattern.
    text = text.split(`{${name}}`).join(String(value));
  }
  return text;
}

export function storedLocale(): Locale | null {
  const value = readStored(STORAGE_KEYS.locale);
  return isLocale(value) ? value : null;
}

export function storeLocale(locale: Locale): void {
  writeStored(STORAGE_KEYS.locale, locale);
}

/** Maps a browser language tag to one of ours by its start, or null. */
function localeOfTag(tag: string): Locale | null {
  const lower = tag.toLowerCase();
  for (const id of ['zh', 'ja', 'es', 'en'] as const) {
    if (lower.startsWith(id)) return id;
  }
  return null;
}

/** The stored language, else the first preferred browser language we speak, else English. */
export function detectLocale(
  preferred: readonly string[] = navigatorLanguages(),
  stored: Locale | null = storedLocale(),
): Locale {
  if (stored) return stored;
  for (const tag of preferred) {
    const locale = localeOfTag(tag);
    if (locale) return locale;
  }
  return 'en';
}

function navigatorLanguages(): string[] {
  const list = navigator.languages;
  if (list && list.length > 0) return [...list];
  return navigator.language ? [navigator.language] : [];
}

const DOCUMENT_LANGUAGE: Record<Locale, string> = { zh: 'zh-CN', ja: 'ja-JP', es: 'es-ES', en: 'en' };

export function documentLanguage(locale: Locale): string {
  return DOCUMENT_LANGUAGE[locale];
}

const FULL_WIDTH = (locale: Locale) => locale === 'zh' || locale === 'ja';

/** A label before its value: "API key: …" in English and Spanish, "API 密钥：…" in Chinese and Japanese. */
export function labelled(label: string, value: string, locale: Locale): string {
  return FULL_WIDTH(locale) ? `${label}：${value}` : `${label}: ${value}`;
}

/**
 * A parenthesised remark after a value: Chinese and Japanese write full-width
 * brackets straight after it, English and Spanish leave a space first.
 */
export function withRemark(value: string, remark: string, locale: Locale): string {
  if (remark === '') return value;
  return FULL_WIDTH(locale) ? `${value}${remark}` : `${value} ${remark}`;
}

/** Sentences in a row: after "。" nothing, otherwise one space between them. */
export function joinSentences(sentences: readonly string[], locale: Locale): string {
  return sentences.filter((s) => s !== '').join(FULL_WIDTH(locale) ? '' : ' ');
}
