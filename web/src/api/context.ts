// Context-library calls (résumé profile and knowledge snippets) against the backend.
import { clientEnv } from "../lib/env";
import { getCurrentAccessToken } from "../auth/token";
import { dashboardCopy } from "../copy/dashboardCopy";

const r = dashboardCopy.resume.errors;
const sn = dashboardCopy.snippets.errors;

export type ProcessingStatus = "pending" | "parsed" | "compacted" | "failed";

export interface ResumeProfile {
  resumeProfileId: string;
  userId: string;
  sourceFileName: string;
  sourceFileType: string;
  storagePath: string | null;
  extractedText: string;
  compactMarkdown: string;
  processingStatus: ProcessingStatus;
  processingError: string | null;
  isActive: boolean;
  createdAt: string;
  updatedAt: string;
}

export type SnippetSourceType = "user_note" | "achievement" | "experience" | "skill" | "project";

export const SNIPPET_SOURCE_LABELS: Record<SnippetSourceType, string> = {
  user_note: "Note",
  achievement: "Achievement",
  experience: "Experience",
  skill: "Skill",
  project: "Project",
};

export interface Snippet {
  snippetId: string;
  title: string;
  markdown: string;
  sourceType: SnippetSourceType;
  isEnabled: boolean;
  indexStatus?: "indexed" | "pending" | "failed";
  indexError?: string;
}

export const ALLOWED_EXTENSIONS = [".pdf", ".docx", ".doc", ".txt", ".md"] as const;
export const MAX_FILE_SIZE_BYTES = 10 * 1024 * 1024;

/** Error text for a file that may not be uploaded, or null when it may. */
export function validateFile(file: { name: string; size: number }): string | null {
  const name = file.name.toLowerCase();
  if (!ALLOWED_EXTENSIONS.some((ext) => name.endsWith(ext))) {
    return r.unsupportedType(ALLOWED_EXTENSIONS);
  }
  if (file.size > MAX_FILE_SIZE_BYTES) return r.tooLarge;
  return null;
}

export function hasActiveResume(profile: ResumeProfile | null | undefined): boolean {
  return Boolean(profile && profile.isActive && profile.processingStatus === "compacted");
}

export type FetchLike = (input: string, init?: RequestInit) => Promise<Response>;

export interface ContextApiDeps {
  baseUrl?: string;
  fetchImpl?: FetchLike;
  getToken?: () => Promise<string | null>;
}

export function createContextApi(deps: ContextApiDeps = {}) {
  const baseUrl = deps.baseUrl ?? clientEnv.VITE_API_BASE_URL;
  const doFetch: FetchLike = deps.fetchImpl ?? ((i, init) => fetch(i, init));
  const getToken = deps.getToken ?? getCurrentAccessToken;

  async function call(path: string, init: RequestInit, failure: string, json: boolean): Promise<Response> {
    const headers: Record<string, string> = {};
    const token = await getToken();
    if (token) headers["Authorization"] = `Bearer ${token}`;
    if (json) headers["Content-Type"] = "application/json";
    let response: Response;
    try {
      response = await doFetch(`${baseUrl}${path}`, { ...init, headers });
    } catch {
      throw new Error(failure);
    }
    if (response.status < 200 || response.status >= 300) throw new Error(failure);
    return response;
  }

  async function dataOf<T>(response: Response): Promise<T | null> {
    try {
      const body = (await response.json()) as { data?: T } | null;
      return body?.data ?? null;
    } catch {
      return null;
    }
  }

  const snippetPath = (id: string) => `/context/snippets/${encodeURIComponent(id)}`;

  return {
    loadResume: async () => dataOf<ResumeProfile>(await call("/context/resume", { method: "GET" }, r.load, false)),
    uploadResume: async (file: File) => {
      const form = new FormData();
      form.append("file", file);
      return dataOf<ResumeProfile>(await call("/context/resume", { method: "POST", body: form }, r.upload, false));
    },
    updateResume: async (compactMarkdown: string) =>
      dataOf<ResumeProfile>(
        await call("/context/resume", { method: "PATCH", body: JSON.stringify({ compactMarkdown }) }, r.update, true),
      ),
    reprocessResume: async () =>
      dataOf<ResumeProfile>(await call("/context/resume/reprocess", { method: "POST" }, r.reprocess, false)),
    deleteResume: async () => {
      await call("/context/resume", { method: "DELETE" }, r.remove, false);
    },
    listSnippets: async () =>
      (await dataOf<Snippet[]>(await call("/context/snippets", { method: "GET" }, sn.load, true))) ?? [],
    createSnippet: async (title: string, markdown: string) => {
      await call(
        "/context/snippets",
        {
          method: "POST",
          body: JSON.stringify({ title: title.trim(), markdown: markdown.trim(), sourceType: "user_note" }),
        },
        sn.create,
        true,
      );
    },
    updateSnippet: async (snippetId: string, title: string, markdown: string) => {
      await call(
        snippetPath(snippetId),
        { method: "PATCH", body: JSON.stringify({ title: title.trim(), markdown: markdown.trim() }) },
        sn.update,
        true,
      );
    },
    setSnippetEnabled: async (snippetId: string, isEnabled: boolean) => {
      await call(snippetPath(snippetId), { method: "PATCH", body: JSON.stringify({ isEnabled }) }, sn.toggle, true);
    },
    reindexSnippet: async (snippetId: string) => {
      await call(`${snippetPath(snippetId)}/reindex`, { method: "POST" }, sn.reindex, true);
    },
    deleteSnippet: async (snippetId: string) => {
      const headers: Record<string, string> = { "Content-Type": "application/json" };
      const token = await getToken();
      if (token) headers["Authorization"] = `Bearer ${token}`;
      try {
        await doFetch(`${baseUrl}${snippetPath(snippetId)}`, { method: "DELETE", headers });
      } catch {
        throw new Error(sn.remove);
      }
    },
  };
}

export type ContextApi = ReturnType<typeof createContextApi>;

let shared: ContextApi | null = null;
export function contextApi(): ContextApi {
  return (shared ??= createContextApi());
}
