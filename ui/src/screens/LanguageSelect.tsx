// The language select of the top bar and the force-update gate.

import { LANGUAGES, type Locale, type Translate } from '../i18n/locale';

export function LanguageSelect(props: { locale: Locale; onChange(locale: Locale): void; t: Translate }) {
  return (
    <select
      className="language-select"
      aria-label={props.t('language')}
      value={props.locale}
      onChange={(event) => props.onChange(event.target.value as Locale)}
    >
      {LANGUAGES.map((language) => (
        <option key={language.id} value={language.id}>
          {language.name}
        </option>
      ))}
    </select>
  );
}
