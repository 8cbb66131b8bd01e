// The date and time of a project's last save, in the page's language.

const REGIONS: Record<string, string> = { zh: 'zh-CN', ja: 'ja-JP', es: 'es-ES', en: 'en-US' };

// Building a formatter is costly; the list formats every row on each render.
const formatters = new Map<string, Intl.DateTimeFormat | null>();

function formatterFor(region: string): Intl.DateTimeFormat | null {
  if (!formatters.has(region)) {
    let formatter: Intl.DateTimeFormat | null = null;
    try {
      formatter = new Intl.DateTimeFormat(region, { dateStyle: 'medium', timeStyle: 'short' });
    } catch {
      formatter = null;
    }
    formatters.set(region, formatter);
  }
  return formatters.get(region) ?? null;
}

export function formatProjectDate(ms: number, locale: string): string {
  const region = REGIONS[locale] ?? 'en-US';
  try {
    const formatter = formatterFor(region);
    if (formatter) return formatter.format(ms);
  } catch {
    // Falls through to the platform's own text.
  }
  return new Date(ms).toLocaleString(region);
}
