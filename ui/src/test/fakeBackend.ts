// A stand-in for the backend's REST interface under fetch: each route answers from the test's
// script, every request is recorded, and an unscripted route answers 404.
import { vi } from 'vitest';
import { appConfig } from '../config/appConfig';

export type RouteAnswer = (body: unknown) => unknown;

export interface RecordedRequest {
  route: string;
  body: unknown;
  authorization: string | null;
}

export interface FakeBackend {
  readonly requests: RecordedRequest[];
  answer(route: string, answer: RouteAnswer): void;
  // How many times "METHOD /path" was called.
  count(route: string): number;
}

// A reply value is sent as JSON with status 200; a Response is sent as it is.
export function installFakeBackend(script: Record<string, RouteAnswer> = {}): FakeBackend {
  const routes = new Map(Object.entries(script));
  const requests: RecordedRequest[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit = {}) => {
      const path = url.startsWith(appConfig.apiBaseUrl) ? url.slice(appConfig.apiBaseUrl.length) : url;
      const route = `${(init.method ?? 'GET').toUpperCase()} ${path}`;
      const body = typeof init.body === 'string' ? JSON.parse(init.body) : undefined;
      requests.push({ route, body, authorization: new Headers(init.headers).get('Authorization') });
      const answer = routes.get(route);
      if (!answer) return new Response('{"error":"not found"}', { status: 404, headers: { 'Content-Type': 'application/json' } });
      const value = await answer(body);
      if (value instanceof Response) return value;
      return new Response(JSON.stringify(value), { status: 200, headers: { 'Content-Type': 'application/json' } });
    }),
  );
  return {
    requests,
    answer: (route, answer) => void routes.set(route, answer),
    count: (route) => requests.filter((r) => r.route === route).length,
  };
}
