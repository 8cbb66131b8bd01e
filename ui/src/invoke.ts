// The page's one way to reach the core: invoke(name, args) hands the command
// to the window shell's bridge and returns its outcome unchanged.
//
// Arguments and answers cross as JSON text so that key order and types stay
// exact. The bridge is looked up at call time, so that tests can install a
// scripted one as window.__kelvaraBridge before calling.

export type Bridge = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

interface NativeHandler {
  postMessage(message: string): Promise<string>;
}

declare global {
  interface Window {
    __kelvaraBridge?: Bridge;
    webkit?: { messageHandlers?: Record<string, NativeHandler | undefined> };
  }
}

const HANDLER_NAME = 'kelvara';

async function nativeBridge(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  const handler = window.webkit?.messageHandlers?.[HANDLER_NAME];
  if (!handler) throw 'the application bridge is not available';
  let reply: string;
  try {
    reply = await handler.postMessage(JSON.stringify({ cmd, args }));
  } catch (error) {
    // The core rejects with one message string; WebKit wraps it in an Error.
    throw error instanceof Error ? error.message : String(error);
  }
  return JSON.parse(reply);
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = window.__kelvaraBridge ?? nativeBridge;
  return bridge(cmd, args) as Promise<T>;
}
