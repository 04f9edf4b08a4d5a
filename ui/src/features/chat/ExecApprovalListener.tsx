import { useEffect } from 'react';
import { disposeListenerPromise } from '../../lib/listeners';
import { useExecApprovalStore } from './execApprovalStore';

// Keeps the approval store subscribed to the gateway's events while it is mounted.
export function ExecApprovalListener() {
  useEffect(() => {
    const subscription = useExecApprovalStore.getState().startListening();
    return () => void disposeListenerPromise(subscription, 'exec approval listener');
  }, []);
  return null;
}
