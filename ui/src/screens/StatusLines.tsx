// The connect view's status lines: the failure line, the gateway warning and
// the success line. A line that appears or changes is brought into view, so
// the outcome of an action is seen where the user is.

import { useLayoutEffect, useRef } from 'react';

import type { Translate } from '../i18n/locale';
import { TextWithPaths } from './PathText';

function InViewLine(props: { className: string; role?: 'alert' | 'status'; text: string }) {
  const ref = useRef<HTMLParagraphElement>(null);
  // Before the line is painted, so that it never shows out of view first.
  useLayoutEffect(() => {
    // jsdom has no layout and no scrolling.
    ref.current?.scrollIntoView?.({ block: 'nearest' });
  }, [props.text]);
  return (
    <p ref={ref} className={props.className} role={props.role}>
      <TextWithPaths text={props.text} />
    </p>
  );
}

export function StatusLines(props: { error: string; proxyError?: string; notice: string; t: Translate }) {
  return (
    <>
      {props.error && <InViewLine className="error" role="alert" text={props.error} />}
      {props.proxyError && (
        <p className="warning">
          {props.t('proxyError')}: <TextWithPaths text={props.proxyError} />
        </p>
      )}
      {props.notice && <InViewLine className="notice" role="status" text={props.notice} />}
    </>
  );
}
