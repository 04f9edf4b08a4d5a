import { useCallback, useEffect, useState } from 'react';
import { appConfig } from '../../config/appConfig';
import { errorText } from '../../lib/errorText';
import { parseGatewayNodeList, type GatewayNode } from './gatewayNodes';
import { invoke } from '../../shell';

export interface GatewayNodesOptions {
  enabled?: boolean;
  pollIntervalMs?: number;
}

// The gateway's nodes, refreshed when mounted, when enabled changes, and silently on an interval.
export function useGatewayNodes({
  enabled = !appConfig.disabledMenus.includes('nodes'),
  pollIntervalMs = 5000,
}: GatewayNodesOptions = {}) {
  const [nodes, setNodes] = useState<GatewayNode[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const refresh = useCallback(
    async ({ silent = false }: { silent?: boolean } = {}): Promise<GatewayNode[]> => {
      if (!enabled) {
        setNodes([]);
        setError(null);
        setLoading(false);
        return [];
      }
      if (!silent) setLoading(true);
      try {
        const list = parseGatewayNodeList(await invoke('list_openclaw_nodes'));
        setNodes(list.nodes);
        setError(null);
        return list.nodes;
      } catch (failure) {
        if (!silent) setError(errorText(failure));
        return [];
      } finally {
        if (!silent) setLoading(false);
      }
    },
    [enabled],
  );

  useEffect(() => {
    void refresh();
  }, [refresh]);

  useEffect(() => {
    if (!enabled || !(pollIntervalMs > 0)) return;
    const timer = setInterval(() => void refresh({ silent: true }), pollIntervalMs);
    return () => clearInterval(timer);
  }, [enabled, pollIntervalMs, refresh]);

  return { nodes, loading, error, refresh };
}
