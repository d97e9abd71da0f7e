// Typed client for the account endpoints of the assistant backend. It never throws for an
// HTTP status: callers read `status` and `error` (401/403 lead to a token refresh, 404 of
// users/me means "no profile").
import { clientEnv } from "../lib/env";

export interface ApiError {
  status: number;
  value: unknown;
}

export interface ApiResult<T> {
  data: T | null;
  error: ApiError | null;
  status: number;
  response: Response | null;
  headers: Headers;
}

export interface Envelope<T> {
  data: T;
}

export interface Identity {
  id?: string;
  name?: string | null;
  email?: string | null;
  [field: string]: unknown;
}

export interface Profile {
  display_name?: string | null;
  email?: string | null;
  [field: string]: unknown;
}

export interface RequestOptions {
  token?: string | null;
  body?: unknown;
  headers?: Record<string, string>;
}

export type FetchLike = (input: string, init?: RequestInit) => Promise<Response>;

export interface BaseApiClient {
  baseUrl: string;
  request<T>(method: string, segments: string[], options?: RequestOptions): Promise<ApiResult<T>>;
}

async function readBody(response: Response): Promise<unknown> {
  const type = response.headers.get("content-type") ?? "";
  if (type.includes("application/json")) {
    try {
      return await response.json();
    } catch {
      return null;
    }
  }
  const text = await response.text();
  return text === "" ? null : text;
}

export function createBaseApiClient(
  baseUrl: string,
  fetchImpl: FetchLike = (i, init) => fetch(i, init),
): BaseApiClient {
  const base = baseUrl.endsWith("/") ? baseUrl.slice(0, -1) : baseUrl;
  return {
    baseUrl: base,
    async request<T>(method: string, segments: string[], options: RequestOptions = {}): Promise<ApiResult<T>> {
      const headers: Record<string, string> = {};
      for (const [k, v] of Object.entries(options.headers ?? {})) headers[k.toLowerCase()] = v;
      if (options.token) headers["authorization"] = `Bearer ${options.token}`;
      let body: string | undefined;
      if (options.body !== undefined) {
        headers["content-type"] = "application/json";
        body = JSON.stringify(options.body);
      }
      const url = `${base}/${segments.map(encodeURIComponent).join("/")}`;
      let response: Response;
      try {
        response = await fetchImpl(url, { method: method.toUpperCase(), headers, body });
      } catch (error) {
        return {
          data: null,
          error: { status: 503, value: error instanceof Error ? error.message : String(error) },
          status: 503,
          response: null,
          headers: new Headers(),
        };
      }
      const value = await readBody(response);
      const ok = response.status >= 200 && response.status < 300;
      return {
        data: ok ? (value as T) : null,
        error: ok ? null : { status: response.status, value },
        status: response.status,
        response,
        headers: response.headers,
      };
    },
  };
}

export function createApiClient(base: BaseApiClient) {
  return {
    auth: {
      getMe: (token: string) => base.request<Envelope<Identity>>("get", ["auth", "me"], { token }),
    },
    users: {
      getProfile: (token: string) => base.request<Envelope<Profile>>("get", ["users", "me"], { token }),
      updateProfile: (token: string, displayName: string | null) =>
        base.request<Envelope<Profile>>("patch", ["users", "me"], {
          token,
          body: { display_name: displayName ? displayName : null },
        }),
    },
  };
}

export type DesktopApiClient = ReturnType<typeof createApiClient>;

export const desktopApiClient: DesktopApiClient = createApiClient(createBaseApiClient(clientEnv.VITE_API_BASE_URL));
