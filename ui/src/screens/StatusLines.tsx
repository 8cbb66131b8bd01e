// The connect view's status lines: the failure line, the gateway warning and
// the success line.

import type { Translate } from '../i18n/locale';

export function StatusLines(props: { error: string; proxyError: string; notice: string; t: Translate }) {
  return (
    <>
      {props.error && (
        <p className="error" role="alert">
          {props.error}
        </p>
      )}
      {props.proxyError && (
        <p className="warning">
          {props.t('proxyError')}: {props.proxyError}
        </p>
      )}
      {props.notice && (
        <p className="notice" role="status">
          {props.notice}
        </p>
      )}
    </>
  );
}
