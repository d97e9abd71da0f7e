// Hosted sign-in (the /auth/v1 endpoints the hosted client library calls), the backend's
// account endpoints (/auth/me, /users/me) and the context library (/context/...).
//
// Scripting: every route answers a queued step {status, body} instead of its normal answer.
// State: POST /__control/script {"route": "account-config", "steps": [{"autoConfirm": false}]}
// makes later sign-ups wait for e-mail confirmation (default: confirmed at once).
// Résumé processing: an upload (or reprocess) answers "pending", and every later GET of
// /context/resume moves the profile one stage on, by default pending -> parsed -> compacted.
// POST /__control/script {"route": "resume-processing", "steps": [{"stages": ["pending", "failed"],
// "error": "Could not read the file"}]} scripts the stages of the next upload or reprocess.
import crypto from "node:crypto";
import type { Backend, HttpContext } from "../backend.ts";

interface User {
  id: string;
  email: string;
  password: string;
  name: string | null;
  confirmed: boolean;
  createdAt: string;
  profile: { display_name: string | null; email: string } | null;
}

interface SessionRecord {
  userId: string;
  accessToken: string;
  refreshToken: string;
  revoked: boolean;
}

interface AccountState {
  autoConfirm: boolean;
  usersByEmail: Map<string, User>;
  sessionsByAccess: Map<string, SessionRecord>;
  sessionsByRefresh: Map<string, SessionRecord>;
  resume: Map<string, Record<string, unknown> | null>;
  /** The processing stages still ahead of each user's résumé (the last one is where it stays). */
  resumeStages: Map<string, { stages: string[]; error: string }>;
  snippets: Map<string, Array<Record<string, unknown>>>;
}

/** In the state file: plain lists, each session once (both token maps share its record). */
interface SavedAccountState {
  autoConfirm: boolean;
  users: User[];
  sessions: SessionRecord[];
  resume: Array<[string, Record<string, unknown> | null]>;
  resumeStages: Array<[string, { stages: string[]; error: string }]>;
  snippets: Array<[string, Array<Record<string, unknown>>]>;
}

const accountCodec = {
  save: (s: AccountState): SavedAccountState => ({
    autoConfirm: s.autoConfirm,
    users: [...s.usersByEmail.values()],
    sessions: [...s.sessionsByAccess.values()],
    resume: [...s.resume],
    resumeStages: [...s.resumeStages],
    snippets: [...s.snippets],
  }),
  load: (saved: unknown): AccountState => {
    const v = saved as SavedAccountState;
    return {
      autoConfirm: v.autoConfirm,
      usersByEmail: new Map(v.users.map((u) => [u.email, u])),
      sessionsByAccess: new Map(v.sessions.map((r) => [r.accessToken, r])),
      sessionsByRefresh: new Map(v.sessions.map((r) => [r.refreshToken, r])),
      resume: new Map(v.resume),
      resumeStages: new Map(v.resumeStages),
      snippets: new Map(v.snippets),
    };
  },
};

const ACCESS_TOKEN_SECONDS = 3600;

const b64url = (value: unknown) => Buffer.from(JSON.stringify(value)).toString("base64url");

function accessTokenFor(user: User, sessionId: string): string {
  const iat = Math.floor(Date.now() / 1000);
  const header = b64url({ alg: "HS256", typ: "JWT" });
  const payload = b64url({
    sub: user.id,
    email: user.email,
    role: "authenticated",
    aud: "authenticated",
    session_id: sessionId,
    iat,
    exp: iat + ACCESS_TOKEN_SECONDS,
    jti: crypto.randomUUID(),
  });
  const sig = crypto.createHmac("sha256", "pellaro-fake-backend").update(`${header}.${payload}`).digest("base64url");
  return `${header}.${payload}.${sig}`;
}

function hostedUser(user: User) {
  return {
    id: user.id,
    aud: "authenticated",
    role: "authenticated",
    email: user.email,
    email_confirmed_at: user.confirmed ? user.createdAt : null,
    confirmation_sent_at: user.confirmed ? null : user.createdAt,
    app_metadata: { provider: "email", providers: ["email"] },
    user_metadata: user.name === null ? {} : { name: user.name },
    identities: [],
    created_at: user.createdAt,
    updated_at: user.createdAt,
  };
}

function parseJson(body: string): Record<string, unknown> {
  try {
    const value = JSON.parse(body || "{}");
    return typeof value === "object" && value !== null ? value : {};
  } catch {
    return {};
  }
}

function bearer(ctx: HttpContext): string | null {
  const header = ctx.req.headers["authorization"];
  const match = typeof header === "string" ? /^Bearer (.+)$/.exec(header) : null;
  return match ? match[1] : null;
}

/** Answers a queued step when one exists; true when it did. */
function scripted(ctx: HttpContext): boolean {
  const step = ctx.nextStep<{ status?: number; body?: unknown }>();
  if (!step) return false;
  ctx.json(step.status ?? 200, step.body ?? {});
  return true;
}

const authError = (ctx: HttpContext, status: number, code: string, message: string) =>
  ctx.json(status, { code: status, error_code: code, msg: message });

function accountState(backend: Backend): AccountState {
  return backend.store<AccountState>(
    "account",
    () => {
      const config = backend.nextStep<{ autoConfirm?: boolean }>("account-config");
      return {
        autoConfirm: config?.autoConfirm ?? true,
        usersByEmail: new Map(),
        sessionsByAccess: new Map(),
        sessionsByRefresh: new Map(),
        resume: new Map(),
        resumeStages: new Map(),
        snippets: new Map(),
      };
    },
    accountCodec,
  );
}

/** Id of the user whose live access token the request carries, or null. */
export function signedInUserId(backend: Backend, ctx: HttpContext): string | null {
  const token = bearer(ctx);
  const record = token ? accountState(backend).sessionsByAccess.get(token) : undefined;
  return record && !record.revoked ? record.userId : null;
}

export function registerAccount(backend: Backend): void {
  const state = () => accountState(backend);

  const applyConfig = (s: AccountState) => {
    const config = backend.nextStep<{ autoConfirm?: boolean }>("account-config");
    if (config && typeof config.autoConfirm === "boolean") s.autoConfirm = config.autoConfirm;
  };

  const startSession = (s: AccountState, user: User) => {
    const record: SessionRecord = {
      userId: user.id,
      accessToken: accessTokenFor(user, crypto.randomUUID()),
      refreshToken: crypto.randomBytes(16).toString("hex"),
      revoked: false,
    };
    s.sessionsByAccess.set(record.accessToken, record);
    s.sessionsByRefresh.set(record.refreshToken, record);
    return {
      access_token: record.accessToken,
      token_type: "bearer",
      expires_in: ACCESS_TOKEN_SECONDS,
      expires_at: Math.floor(Date.now() / 1000) + ACCESS_TOKEN_SECONDS,
      refresh_token: record.refreshToken,
      user: hostedUser(user),
    };
  };

  const userById = (s: AccountState, id: string) => [...s.usersByEmail.values()].find((u) => u.id === id);

  /** The signed-in user of a request, or null (the caller answers 401). */
  const currentUser = (ctx: HttpContext): User | null => {
    const s = state();
    const token = bearer(ctx);
    const record = token ? s.sessionsByAccess.get(token) : undefined;
    if (!record || record.revoked) return null;
    return userById(s, record.userId) ?? null;
  };

  backend.http("auth-signup", "POST", "/auth/v1/signup", (ctx) => {
    if (scripted(ctx)) return;
    const s = state();
    applyConfig(s);
    const body = parseJson(ctx.body);
    const email = String(body.email ?? "")
      .trim()
      .toLowerCase();
    const password = String(body.password ?? "");
    if (!email.includes("@"))
      return authError(ctx, 400, "validation_failed", "Unable to validate email address: invalid format");
    if (password.length < 6) return authError(ctx, 422, "weak_password", "Password should be at least 6 characters.");
    if (s.usersByEmail.has(email)) return authError(ctx, 422, "user_already_exists", "User already registered");
    const data = (body.data ?? {}) as { name?: unknown };
    const name = typeof data.name === "string" ? data.name : null;
    const user: User = {
      id: crypto.randomUUID(),
      email,
      password,
      name,
      confirmed: s.autoConfirm,
      createdAt: new Date().toISOString(),
      profile: { display_name: name, email },
    };
    s.usersByEmail.set(email, user);
    if (!user.confirmed) return ctx.json(200, hostedUser(user));
    ctx.json(200, startSession(s, user));
  });

  backend.http("auth-token", "POST", "/auth/v1/token", (ctx) => {
    if (scripted(ctx)) return;
    const s = state();
    const body = parseJson(ctx.body);
    const grant = ctx.query.get("grant_type");
    if (grant === "password") {
      const user = s.usersByEmail.get(
        String(body.email ?? "")
          .trim()
          .toLowerCase(),
      );
      if (!user || user.password !== body.password) {
        return authError(ctx, 400, "invalid_credentials", "Invalid login credentials");
      }
      if (!user.confirmed) return authError(ctx, 400, "email_not_confirmed", "Email not confirmed");
      return ctx.json(200, startSession(s, user));
    }
    if (grant === "refresh_token") {
      const record = s.sessionsByRefresh.get(String(body.refresh_token ?? ""));
      const user = record && !record.revoked ? userById(s, record.userId) : undefined;
      if (!record || !user) {
        return authError(ctx, 400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
      }
      // rotation: the used refresh token and its access token stop working
      record.revoked = true;
      return ctx.json(200, startSession(s, user));
    }
    authError(ctx, 400, "unsupported_grant_type", "unsupported grant type");
  });

  backend.http("auth-user", "GET", "/auth/v1/user", (ctx) => {
    if (scripted(ctx)) return;
    const user = currentUser(ctx);
    if (!user) return authError(ctx, 403, "bad_jwt", "invalid JWT: unable to parse or verify signature");
    ctx.json(200, hostedUser(user));
  });

  backend.http("auth-logout", "POST", "/auth/v1/logout", (ctx) => {
    if (scripted(ctx)) return;
    const s = state();
    const token = bearer(ctx);
    const record = token ? s.sessionsByAccess.get(token) : undefined;
    if (record) {
      for (const other of s.sessionsByAccess.values()) if (other.userId === record.userId) other.revoked = true;
    }
    ctx.res.writeHead(204).end();
  });

  backend.http("auth-me", "GET", "/auth/me", (ctx) => {
    if (scripted(ctx)) return;
    const user = currentUser(ctx);
    if (!user) return ctx.json(401, { error: "unauthorized" });
    ctx.json(200, { data: { id: user.id, name: user.name, email: user.email } });
  });

  backend.http("users-me", "GET", "/users/me", (ctx) => {
    if (scripted(ctx)) return;
    const user = currentUser(ctx);
    if (!user) return ctx.json(401, { error: "unauthorized" });
    if (!user.profile) return ctx.json(404, { error: "profile not found" });
    ctx.json(200, { data: user.profile });
  });

  backend.http("users-me-update", "PATCH", "/users/me", (ctx) => {
    if (scripted(ctx)) return;
    const user = currentUser(ctx);
    if (!user) return ctx.json(401, { error: "unauthorized" });
    const body = parseJson(ctx.body);
    const name = typeof body.display_name === "string" && body.display_name ? body.display_name : null;
    user.profile = { display_name: name, email: user.email };
    ctx.json(200, { data: user.profile });
  });

  // Context library: résumé profile and knowledge snippets, per user.
  const withUser = (
    name: string,
    method: string,
    path: string | ((p: string) => boolean),
    fn: (ctx: HttpContext, user: User, s: AccountState) => void,
  ) =>
    backend.http(name, method, path, (ctx) => {
      if (scripted(ctx)) return;
      const user = currentUser(ctx);
      if (!user) return ctx.json(401, { error: "unauthorized" });
      fn(ctx, user, state());
    });

  const DEFAULT_STAGES = ["pending", "parsed", "compacted"];
  const startProcessing = (userId: string, resume: Record<string, unknown>) => {
    const script = backend.nextStep<{ stages?: string[]; error?: string }>("resume-processing");
    const stages = script?.stages?.length ? [...script.stages] : [...DEFAULT_STAGES];
    state().resumeStages.set(userId, { stages, error: script?.error ?? "Resume processing failed" });
    applyStage(userId, resume);
  };
  const applyStage = (userId: string, resume: Record<string, unknown>) => {
    const plan = state().resumeStages.get(userId);
    if (!plan) return;
    const stage = plan.stages.length > 1 ? plan.stages.shift()! : plan.stages[0];
    resume.processingStatus = stage;
    resume.isActive = stage === "compacted";
    resume.processingError = stage === "failed" ? plan.error : null;
    if (stage === "compacted" && !resume.compactMarkdown) {
      // the profile itself: the screen names the file beside it already
      resume.compactMarkdown = String(resume.extractedText).slice(0, 400);
    }
    resume.updatedAt = new Date().toISOString();
  };

  withUser("resume-get", "GET", "/context/resume", (ctx, user, s) => {
    const resume = s.resume.get(user.id) ?? null;
    if (resume) applyStage(user.id, resume);
    ctx.json(200, { data: resume });
  });
  withUser("resume-upload", "POST", "/context/resume", (ctx, user, s) => {
    if (!/^multipart\/form-data/.test(String(ctx.req.headers["content-type"] ?? ""))) {
      return ctx.json(400, { error: "expected a multipart form" });
    }
    const part = /name="file"; filename="([^"]*)"[^]*?\r\n\r\n([^]*?)\r\n--/.exec(ctx.body);
    if (!part) return ctx.json(400, { error: "missing file" });
    const fileName = part[1];
    const now = new Date().toISOString();
    const resume: Record<string, unknown> = {
      resumeProfileId: crypto.randomUUID(),
      userId: user.id,
      sourceFileName: fileName,
      sourceFileType: fileName.split(".").pop() ?? "",
      storagePath: null,
      extractedText: part[2],
      compactMarkdown: "",
      processingStatus: "pending",
      processingError: null,
      isActive: false,
      createdAt: now,
      updatedAt: now,
    };
    s.resume.set(user.id, resume);
    startProcessing(user.id, resume);
    ctx.json(200, { data: resume });
  });
  withUser("resume-update", "PATCH", "/context/resume", (ctx, user, s) => {
    const resume = s.resume.get(user.id);
    if (!resume) return ctx.json(404, { error: "no resume" });
    resume.compactMarkdown = String(parseJson(ctx.body).compactMarkdown ?? "");
    resume.updatedAt = new Date().toISOString();
    ctx.json(200, { data: resume });
  });
  withUser("resume-reprocess", "POST", "/context/resume/reprocess", (ctx, user, s) => {
    const resume = s.resume.get(user.id);
    if (!resume) return ctx.json(404, { error: "no resume" });
    resume.compactMarkdown = "";
    startProcessing(user.id, resume);
    ctx.json(200, { data: resume });
  });
  withUser("resume-delete", "DELETE", "/context/resume", (ctx, user, s) => {
    s.resume.set(user.id, null);
    s.resumeStages.delete(user.id);
    ctx.json(200, { data: null });
  });

  const snippetsOf = (s: AccountState, user: User) => {
    if (!s.snippets.has(user.id)) s.snippets.set(user.id, []);
    return s.snippets.get(user.id)!;
  };
  const snippetId = (path: string) => /^\/context\/snippets\/([^/]+)/.exec(path)?.[1] ?? "";
  const isSnippet = (p: string) => /^\/context\/snippets\/[^/]+$/.test(p);

  withUser("snippets-list", "GET", "/context/snippets", (ctx, user, s) => ctx.json(200, { data: snippetsOf(s, user) }));
  withUser("snippets-create", "POST", "/context/snippets", (ctx, user, s) => {
    const body = parseJson(ctx.body);
    const snippet = {
      snippetId: crypto.randomUUID(),
      title: String(body.title ?? ""),
      markdown: String(body.markdown ?? ""),
      sourceType: String(body.sourceType ?? "user_note"),
      isEnabled: true,
      indexStatus: "indexed",
    };
    snippetsOf(s, user).push(snippet);
    ctx.json(201, { data: snippet });
  });
  withUser("snippets-update", "PATCH", isSnippet, (ctx, user, s) => {
    const snippet = snippetsOf(s, user).find((x) => x.snippetId === snippetId(ctx.path));
    if (!snippet) return ctx.json(404, { error: "no snippet" });
    const body = parseJson(ctx.body);
    for (const key of ["title", "markdown", "isEnabled"]) if (key in body) snippet[key] = body[key];
    ctx.json(200, { data: snippet });
  });
  withUser(
    "snippets-reindex",
    "POST",
    (p) => /^\/context\/snippets\/[^/]+\/reindex$/.test(p),
    (ctx, user, s) => {
      const snippet = snippetsOf(s, user).find((x) => x.snippetId === snippetId(ctx.path));
      if (!snippet) return ctx.json(404, { error: "no snippet" });
      snippet.indexStatus = "indexed";
      ctx.json(200, { data: snippet });
    },
  );
  withUser("snippets-delete", "DELETE", isSnippet, (ctx, user, s) => {
    const list = snippetsOf(s, user);
    const index = list.findIndex((x) => x.snippetId === snippetId(ctx.path));
    if (index >= 0) list.splice(index, 1);
    ctx.json(200, { data: null });
  });
}
