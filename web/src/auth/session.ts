export interface SessionUser {
  id: string;
  name: string | null;
  email: string;
}

export interface Session {
  user: SessionUser;
  accessToken: string;
}

/** The parts of a hosted-service session the interface uses. */
export interface HostedSessionLike {
  access_token: string;
  user: { id: string; email?: string | null; user_metadata?: Record<string, unknown> | null };
}

export function normalizeSession(hosted: HostedSessionLike): Session {
  const name = hosted.user.user_metadata?.name;
  return {
    user: { id: hosted.user.id, name: typeof name === "string" ? name : null, email: hosted.user.email ?? "" },
    accessToken: hosted.access_token,
  };
}
