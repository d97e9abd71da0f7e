// The environment block: addresses and keys fixed at build time (from pellaro.env at the
// repository root, which also gives the shell its default backend address).

export const clientEnvSource = {
  VITE_WEB_URL: import.meta.env.VITE_WEB_URL as string | undefined,
  VITE_API_BASE_URL: import.meta.env.VITE_API_BASE_URL as string | undefined,
  VITE_SUPABASE_URL: import.meta.env.VITE_SUPABASE_URL as string | undefined,
  VITE_SUPABASE_ANON_KEY: import.meta.env.VITE_SUPABASE_ANON_KEY as string | undefined,
};

export interface ClientEnv {
  VITE_WEB_URL: string;
  VITE_API_BASE_URL: string;
  VITE_SUPABASE_URL: string;
  VITE_SUPABASE_ANON_KEY: string;
}

type Source = Partial<Record<keyof ClientEnv, unknown>> | null | undefined;

function isAbsoluteUrl(value: string): boolean {
  try {
    new URL(value);
    return true;
  } catch {
    return false;
  }
}

const URL_KEYS = ["VITE_WEB_URL", "VITE_API_BASE_URL", "VITE_SUPABASE_URL"] as const;

/** Validates the block; throws "Invalid environment for client:" with one line per problem. */
export function validateClientEnv(source: Source, name = "client"): ClientEnv {
  const problems: string[] = [];
  const result: Partial<ClientEnv> = {};
  if (typeof source !== "object" || source === null) {
    problems.push("  - <root>: required but missing");
  } else {
    for (const key of URL_KEYS) {
      const value = source[key];
      if (value === undefined || value === null) problems.push(`  - ${key}: required but missing`);
      else if (typeof value !== "string" || !isAbsoluteUrl(value))
        problems.push(`  - ${key}: must be a valid absolute URL`);
      else result[key] = value.endsWith("/") ? value.slice(0, -1) : value;
    }
    const key = source.VITE_SUPABASE_ANON_KEY;
    if (key === undefined || key === null) problems.push("  - VITE_SUPABASE_ANON_KEY: required but missing");
    else if (typeof key !== "string" || key.length === 0)
      problems.push("  - VITE_SUPABASE_ANON_KEY: must not be empty");
    else result.VITE_SUPABASE_ANON_KEY = key;
  }
  if (problems.length) throw new Error(`Invalid environment for ${name}:\n${problems.join("\n")}`);
  return result as ClientEnv;
}

export const clientEnv: ClientEnv = validateClientEnv(clientEnvSource);

/** Where the dashboard's "Contact Support" and "Report a bug" go (build settings, pellaro.env). */
export interface SupportLinks {
  supportEmail: string;
  issueTrackerUrl: string;
}

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** Validates the two link settings; throws "Invalid environment for links:" with one line per problem. */
export function validateSupportLinks(
  source: { VITE_SUPPORT_EMAIL?: unknown; VITE_ISSUE_TRACKER_URL?: unknown },
  name = "links",
): SupportLinks {
  const problems: string[] = [];
  const email = source.VITE_SUPPORT_EMAIL;
  const tracker = source.VITE_ISSUE_TRACKER_URL;
  if (email === undefined || email === null) problems.push("  - VITE_SUPPORT_EMAIL: required but missing");
  else if (typeof email !== "string" || !EMAIL.test(email))
    problems.push("  - VITE_SUPPORT_EMAIL: must be a mail address");
  if (tracker === undefined || tracker === null) problems.push("  - VITE_ISSUE_TRACKER_URL: required but missing");
  else if (typeof tracker !== "string" || !/^https?:\/\//.test(tracker) || !isAbsoluteUrl(tracker))
    problems.push("  - VITE_ISSUE_TRACKER_URL: must be a valid http(s) URL");
  if (problems.length) throw new Error(`Invalid environment for ${name}:\n${problems.join("\n")}`);
  const url = tracker as string;
  return { supportEmail: email as string, issueTrackerUrl: url.endsWith("/") ? url.slice(0, -1) : url };
}

export const supportLinks: SupportLinks = validateSupportLinks({
  VITE_SUPPORT_EMAIL: import.meta.env.VITE_SUPPORT_EMAIL as string | undefined,
  VITE_ISSUE_TRACKER_URL: import.meta.env.VITE_ISSUE_TRACKER_URL as string | undefined,
});
