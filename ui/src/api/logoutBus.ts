// A page-local channel on which a lost sign-in asks the application root to sign out.
export const LOGOUT_REQUESTED_EVENT = 'auth:logout-requested';

export interface LogoutRequest {
  reason: string;
  source?: string;
  status?: number;
  method?: string;
  path?: string;
  message?: string;
}

const bus = new EventTarget();
// Set by the first "unauthorized" request, so a burst of failing calls signs out once.
let unauthorizedSent = false;

export function requestLogout(request: LogoutRequest): boolean {
  if (request.reason === 'unauthorized') {
    if (unauthorizedSent) return false;
    unauthorizedSent = true;
  }
  bus.dispatchEvent(new CustomEvent<LogoutRequest>(LOGOUT_REQUESTED_EVENT, { detail: request }));
  return true;
}

export function onLogoutRequested(listener: (request: LogoutRequest) => void): () => void {
  const handler = (event: Event) => listener((event as CustomEvent<LogoutRequest>).detail);
  bus.addEventListener(LOGOUT_REQUESTED_EVENT, handler);
  return () => bus.removeEventListener(LOGOUT_REQUESTED_EVENT, handler);
}

// The next sign-in re-arms the guard.
export function resetLogoutGuard(): void {
  unauthorizedSent = false;
}
