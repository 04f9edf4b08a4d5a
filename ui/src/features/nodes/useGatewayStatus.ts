import { useCallback, useEffect, useState } from 'react';
import { errorText } from '../../lib/errorText';
import { log } from '../../lib/log';
import { invoke } from '../../shell';

export const GATEWAY_STATUS_POLL_MS = 3000;

export interface GatewayStatus {
  connected: boolean;
  error: string | null;
}

// The local gateway client's link state, asked at once and every 3 s while mounted.
export function useGatewayStatus() {
  const [status, setStatus] = useState<GatewayStatus>({ connected: false, error: null });

  useEffect(() => {
    const update = (next: GatewayStatus) =>
      setStatus((prev) => (prev.connected === next.connected && prev.error === next.error ? prev : next));
    const poll = () => {
      invoke('get_openclaw_ws_status').then(
        (result) => update({ connected: result?.connected === true, error: result?.error ?? null }),
        (error: unknown) => {
          log.error('Failed to get OpenClaw status:', error);
          update({ connected: false, error: errorText(error) });
        },
      );
    };
    poll();
    const timer = setInterval(poll, GATEWAY_STATUS_POLL_MS);
    return () => clearInterval(timer);
  }, []);

  const reconnect = useCallback(async () => {
    try {
      await invoke('bootstrap_openclaw');
    } catch (error) {
      log.error('Failed to reconnect:', error);
    }
  }, []);

  return { status, reconnect };
}
