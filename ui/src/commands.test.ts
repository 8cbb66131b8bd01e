import { afterEach, expect, it } from 'vitest';

import * as api from './commands';

afterEach(() => {
  delete window.__kelvaraBridge;
});

it('sends each of the 24 commands with its argument object', async () => {
  const sent: [string, string][] = [];
  window.__kelvaraBridge = async (cmd, args) => {
    // What crosses the native bridge is JSON text: an undefined value would vanish.
    sent.push([cmd, JSON.stringify(args)]);
    return null;
  };
  const calls: [() => Promise<unknown>, string, object][] = [
    [api.sessionInfo, 'session_info', {}],
    [api.startLogin, 'start_login', {}],
    [api.logout, 'logout', {}],
    [api.ensureKey, 'ensure_key', {}],
    [api.account, 'account_info', {}],
    [api.catalog, 'load_catalog', {}],
    [api.agents, 'detect_agents', {}],
    [api.runtimeStatus, 'runtime_status', {}],
    [() => api.installAgent('codex'), 'install_agent', { agentId: 'codex' }],
    [() => api.launchAgent('pi'), 'launch_agent', { agentId: 'pi', cwd: null }],
    [() => api.launchAgent('pi', '/w'), 'launch_agent', { agentId: 'pi', cwd: '/w' }],
    [api.launchCodexDesktop, 'launch_codex_desktop', {}],
    [() => api.pickFolder(), 'pick_folder', { defaultPath: null, title: null }],
    [() => api.pickFolder('/home', 'Pick'), 'pick_folder', { defaultPath: '/home', title: 'Pick' }],
    [
      () => api.pickFolder('/home', 'Elegir', { accept: 'Seleccionar', cancel: 'Cancelar' }),
      'pick_folder',
      { defaultPath: '/home', title: 'Elegir', acceptLabel: 'Seleccionar', cancelLabel: 'Cancelar' },
    ],
    [api.launchStatus, 'launch_status', {}],
    [() => api.changePassword('old', 'new'), 'change_password', { oldPassword: 'old', newPassword: 'new' }],
    [api.studioModels, 'studio_models', {}],
    [api.studioTasks, 'studio_tasks', {}],
    [() => api.studioSubmit(null), 'studio_submit', { body: null }],
    [() => api.studioTask('t1'), 'studio_task', { id: 't1' }],
    [api.proxyStatus, 'proxy_status', {}],
    [api.appVersion, 'app_version', {}],
    [api.updateStatus, 'update_status', {}],
    [api.installUpdate, 'install_update', {}],
    [api.quit, 'quit_app', {}],
    [() => api.configure('codex', ['a', 'b']), 'configure_agent', { agentId: 'codex', models: ['a', 'b'] }],
  ];
  for (const [call] of calls) await call();
  expect(sent).toEqual(calls.map(([, cmd, args]) => [cmd, JSON.stringify(args)]));
  expect(new Set(sent.map(([cmd]) => cmd)).size).toBe(24);
});
