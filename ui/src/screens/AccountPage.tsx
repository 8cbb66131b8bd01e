// The account view: e-mail, balance, masked API key and Node.js version,
// and the password change form.

import { useState, type FormEvent } from 'react';

import { errorText } from '../appState';
import * as api from '../commands';
import type { Translate } from '../i18n/locale';
import type { AccountInfo, KeyInfo, RuntimeStatus, SessionInfo } from '../records';
import { formatBalance } from './TopBar';

/** The new password's least length, in UTF-16 code units. */
const PASSWORD_MIN_LENGTH = 6;

/** The first rule the new password breaks, or null: length before the confirmation. */
export function passwordProblem(newPassword: string, confirmation: string): 'passwordMin' | 'passwordMismatch' | null {
  if (newPassword.length < PASSWORD_MIN_LENGTH) return 'passwordMin';
  if (newPassword !== confirmation) return 'passwordMismatch';
  return null;
}

function Card(props: { label: string; children: React.ReactNode }) {
  return (
    <div className="account-card">
      <span className="muted">{props.label}</span>
      <strong className="account-value">{props.children}</strong>
    </div>
  );
}

export function AccountPage(props: {
  session: SessionInfo;
  account: AccountInfo | null;
  keyInfo: KeyInfo | null;
  runtime: RuntimeStatus | null;
  onLogout(): void;
  onPasswordChanged(): void;
  t: Translate;
}) {
  const { t } = props;
  const [oldPassword, setOldPassword] = useState('');
  const [newPassword, setNewPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (saving) return;
    setError('');
    setNotice('');
    const problem = passwordProblem(newPassword, confirmation);
    if (problem) {
      setError(t(problem));
      return;
    }
    setSaving(true);
    try {
      await api.changePassword(oldPassword, newPassword);
      setNotice(t('passwordChanged'));
      setOldPassword('');
      setNewPassword('');
      setConfirmation('');
      props.onPasswordChanged();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setSaving(false);
    }
  };

  const email = props.session.email || props.account?.email || '—';
  return (
    <div className="account-page">
      <div className="page-head">
        <h2>{t('meTitle')}</h2>
        <button type="button" className="link" onClick={props.onLogout}>
          {t('logout')}
        </button>
      </div>
      <div className="account-grid">
        <Card label={t('meEmail')}>{email}</Card>
        <Card label={t('meBalance')}>{formatBalance(props.account)}</Card>
        <Card label={t('meApiKey')}>
          {props.keyInfo ? <span className="mono">{props.keyInfo.keyMasked}</span> : '—'}
        </Card>
        <Card label={t('runtimeLabel')}>
          {props.runtime ? <span className="mono">Node {props.runtime.nodeVersion ?? '—'}</span> : '—'}
        </Card>
      </div>
      <form className="password-card" onSubmit={(event) => void submit(event)}>
        <h3>{t('meChangePassword')}</h3>
        <div className="password-grid">
          <label className="field">
            {t('oldPassword')}
            <input
              className="text-input"
              type="password"
              autoComplete="current-password"
              value={oldPassword}
              onChange={(event) => setOldPassword(event.target.value)}
            />
          </label>
          <label className="field">
            {t('newPassword')}
            <input
              className="text-input"
              type="password"
              autoComplete="new-password"
              value={newPassword}
              onChange={(event) => setNewPassword(event.target.value)}
            />
          </label>
          <label className="field">
            {t('confirmPassword')}
            <input
              className="text-input"
              type="password"
              autoComplete="new-password"
              value={confirmation}
              onChange={(event) => setConfirmation(event.target.value)}
            />
          </label>
        </div>
        {error && (
          <p className="error" role="alert">
            {error}
          </p>
        )}
        {notice && (
          <p className="notice" role="status">
            {notice}
          </p>
        )}
        <button type="submit" className="primary" disabled={saving}>
          {saving ? t('configuring') : t('changePassword')}
        </button>
      </form>
    </div>
  );
}
