// One wrapper per core command, each sending the argument object the core
// reads. Optional arguments are sent as null when absent.

import { invoke } from './invoke';
import type {
  AccountInfo,
  AgentInfo,
  CatalogModel,
  ConfigureResult,
  InstallResult,
  KeyInfo,
  LaunchStatus,
  ProxyStatus,
  RuntimeStatus,
  SessionInfo,
  StudioValue,
  UpdateInfo,
} from './records';

export const sessionInfo = () => invoke<SessionInfo>('session_info');
export const startLogin = () => invoke<SessionInfo>('start_login');
export const logout = () => invoke<null>('logout');
export const ensureKey = () => invoke<KeyInfo>('ensure_key');
export const account = () => invoke<AccountInfo>('account_info');
export const catalog = () => invoke<CatalogModel[]>('load_catalog');
export const agents = () => invoke<AgentInfo[]>('detect_agents');
export const runtimeStatus = () => invoke<RuntimeStatus>('runtime_status');
export const installAgent = (agentId: string) =>
  invoke<InstallResult>('install_agent', { agentId });
export const launchAgent = (agentId: string, cwd?: string | null) =>
  invoke<InstallResult>('launch_agent', { agentId, cwd: cwd ?? null });
export const launchCodexDesktop = () => invoke<InstallResult>('launch_codex_desktop');
/** The folder dialog; its two buttons are labelled in the page's language when labels are given. */
export const pickFolder = (
  defaultPath?: string | null,
  title?: string | null,
  labels?: { accept: string; cancel: string },
) =>
  invoke<string | null>('pick_folder', {
    defaultPath: defaultPath ?? null,
    title: title ?? null,
    ...(labels ? { acceptLabel: labels.accept, cancelLabel: labels.cancel } : {}),
  });
export const launchStatus = () => invoke<LaunchStatus>('launch_status');
export const changePassword = (oldPassword: string, newPassword: string) =>
  invoke<null>('change_password', { oldPassword, newPassword });
export const studioModels = () => invoke<StudioValue>('studio_models');
export const studioTasks = () => invoke<StudioValue>('studio_tasks');
export const studioSubmit = (body: StudioValue) => invoke<StudioValue>('studio_submit', { body });
export const studioTask = (id: string) => invoke<StudioValue>('studio_task', { id });
export const proxyStatus = () => invoke<ProxyStatus>('proxy_status');
export const appVersion = () => invoke<string>('app_version');
export const updateStatus = () => invoke<UpdateInfo>('update_status');
export const installUpdate = () => invoke<string>('install_update');
export const quit = () => invoke<null>('quit_app');
export const configure = (agentId: string, models: string[]) =>
  invoke<ConfigureResult>('configure_agent', { agentId, models });
