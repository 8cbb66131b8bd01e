import { afterEach, describe, expect, it } from 'vitest';

import { invoke } from './invoke';

describe('invoke', () => {
  afterEach(() => {
    delete window.__kelvaraBridge;
    delete window.webkit;
  });

  it('uses a scripted bridge installed after the module loaded', async () => {
    const calls: unknown[] = [];
    window.__kelvaraBridge = async (cmd, args) => {
      calls.push([cmd, args]);
      return '0.2.6';
    };
    await expect(invoke('app_version')).resolves.toBe('0.2.6');
    expect(calls).toEqual([['app_version', {}]]);
  });

  it('sends JSON text to the native handler and rejects with the message string', async () => {
    const sent: string[] = [];
    window.webkit = {
      messageHandlers: {
        kelvara: {
          postMessage: async (message: string) => {
            sent.push(message);
            if (message.includes('bad')) throw new Error('Command bad not found');
            return '{"b":1,"a":2}';
          },
        },
      },
    };
    await expect(invoke('good', { agentId: 'x' })).resolves.toEqual({ b: 1, a: 2 });
    await expect(invoke('bad')).rejects.toBe('Command bad not found');
    expect(sent[0]).toBe('{"cmd":"good","args":{"agentId":"x"}}');
  });
});
