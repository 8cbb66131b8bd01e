// The first screen until a language has been chosen once.

import { LANGUAGES, type Locale, type Translate } from '../i18n/locale';

export function LanguageGate(props: { locale: Locale; onChoose(locale: Locale): void; t: Translate }) {
  const { t } = props;
  return (
    <main className="hero language-gate">
      <p className="eyebrow">KELVARA</p>
      <h1>{t('chooseLanguageTitle')}</h1>
      <p className="lead">{t('chooseLanguageBody')}</p>
      <div className="language-grid">
        {LANGUAGES.map((language) => {
          const active = language.id === props.locale;
          return (
            <button
              key={language.id}
              type="button"
              lang={language.id}
              className={active ? 'language-choice active' : 'language-choice'}
              aria-pressed={active}
              onClick={() => props.onChoose(language.id)}
            >
              <span className="language-name">{language.name}</span>
              {active && <span className="language-detected">{t('detectedLanguage')}</span>}
            </button>
          );
        })}
      </div>
      <p className="fine">{t('languageChangeLater')}</p>
    </main>
  );
}
