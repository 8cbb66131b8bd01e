// The date and time of a project's last save, in the page's language.

const REGIONS: Record<string, string> = { zh: 'zh-CN', ja: 'ja-JP', es: 'es-ES', en: 'en-US' };

export function formatProjectDate(ms: number, locale: string): string {
  const region = REGIONS[locale] ?? 'en-US';
  try {
    return new Intl.DateTimeFormat(region, { dateStyle: 'medium', timeStyle: 'short' }).format(ms);
  } catch {
    return new Date(ms).toLocaleString(region);
  }
}
