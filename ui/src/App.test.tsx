import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { App } from './App';

type Answer = () => Promise<unknown>;

/** A bridge that answers each command from `answers` and logs every call. */
function installBridge(answers: Record<string, Answer>) {
  const calls: string[] = [];
  window.__kelvaraBridge = (cmd) => {
    calls.push(cmd);
    const answer = answers[cmd];
    return answer ? answer() : Promise.reject(`unscripted ${cmd}`);
  };
  return calls;
}

const never = () => new Promise<never>(() => undefined);
const noUpdate = {
  currentVersion: '0.2.6',
  latestVersion: '0.2.6',
  minSupportedVersion: '0.1.0',
  updateAvailable: false,
  forceUpdate: false,
  downloadUrl: null,
  sha256: null,
  releaseNotes: null,
};

describe('App', () => {
  beforeEach(() => localStorage.setItem('zavo.desktop.locale', 'en'));
  afterEach(() => {
    cleanup();
    localStorage.clear();
    delete window.__kelvaraBridge;
  });

  it('starts one sign-in when the button is clicked twice before the page re-renders', async () => {
    const calls = installBridge({
      session_info: async () => ({ loggedIn: false, email: null }),
      update_status: async () => noUpdate,
      app_version: async () => '0.2.6',
      start_login: never,
    });
    render(<App />);
    const button = await screen.findByRole('button', { name: 'Sign in with browser' });
    act(() => {
      fireEvent.click(button);
      fireEvent.click(button);
    });
    expect(calls.filter((c) => c === 'start_login')).toHaveLength(1);
    expect(await screen.findByRole('button', { name: 'Waiting for browser approval…' })).toHaveProperty(
      'disabled',
      true,
    );
  });

  it('shows the failure of session_info on the sign-in screen', async () => {
    installBridge({
      session_info: () => Promise.reject('service unreachable'),
      update_status: async () => noUpdate,
      app_version: async () => '0.2.6',
    });
    render(<App />);
    expect((await screen.findByRole('alert')).textContent).toBe('service unreachable');
    expect(screen.getByRole('button', { name: 'Sign in with browser' })).toBeTruthy();
  });

  it('switches every text and the document language when a language is chosen', async () => {
    localStorage.clear();
    installBridge({ session_info: never, update_status: never, app_version: never });
    render(<App />);
    fireEvent.click(await screen.findByRole('button', { name: /日本語/ }));
    expect(localStorage.getItem('zavo.desktop.locale')).toBe('ja');
    expect(document.documentElement.lang).toBe('ja-JP');
    expect(screen.getByRole('status').textContent).toBe('更新を確認しています…');
  });
});
