// The gateway bootstrap behind the start-up screen: started once when the root mounts, again
// by "重新启动" and after a forced release of the gateway port.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../lib/errorText';
import { disposeListener } from '../../lib/listeners';
import { invoke, listen, type BootstrapProgress, type Unlisten } from '../../shell';
import { upsertStep, type StartupPhase } from './startup';

const isProgress = (p: unknown): p is BootstrapProgress =>
  p !== null && typeof p === 'object' && typeof (p as BootstrapProgress).step === 'string';

export interface Bootstrap {
  phase: StartupPhase;
  steps: BootstrapProgress[];
  error: string;
  forceKillBusy: boolean;
  restart(): void;
  forceKill(): void;
}

export function useBootstrap(): Bootstrap {
  const [phase, setPhase] = useState<StartupPhase>('running');
  const [steps, setSteps] = useState<BootstrapProgress[]>([]);
  const [error, setError] = useState('');
  const [forceKillBusy, setForceKillBusy] = useState(false);
  const started = useRef(false);
  const runs = useRef(0);

  const run = useCallback(async () => {
    const current = ++runs.current;
    setPhase('running');
    setError('');
    setSteps([]);
    let unlisten: Unlisten | undefined;
    try {
      unlisten = await listen('bootstrap-progress', (e) => {
        // A retry's rows are its own.
        if (!isProgress(e.payload) || runs.current !== current) return;
        const next = e.payload;
        setSteps((prev) => upsertStep(prev, next));
      });
      await invoke('bootstrap_openclaw');
      setPhase('ready');
    } catch (failure) {
      setError(errorText(failure));
      setPhase('failed');
    } finally {
      // The shell answers a command only after the events it raised: every step has been seen.
      disposeListener(unlisten, 'bootstrap progress');
    }
  }, []);

  const forceKill = useCallback(async () => {
    setForceKillBusy(true);
    try {
      await invoke('force_kill_openclaw_port_occupants');
      await run();
    } catch (failure) {
      setError(errorText(failure));
      setPhase('failed');
    } finally {
      setForceKillBusy(false);
    }
  }, [run]);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void run();
  }, [run]);

  return { phase, steps, error, forceKillBusy, restart: () => void run(), forceKill: () => void forceKill() };
}
