import { describe, expect, it, vi } from "vitest";
import { createApiClient, createBaseApiClient } from "./client";
import { createContextApi, validateFile } from "./context";

const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });

describe("validateFile", () => {
  it.each([
    [{ name: "CV.PDF", size: 100 }, null],
    [{ name: "cv.md", size: 10_485_760 }, null],
    [{ name: "cv.md", size: 10_485_761 }, "File too large. Maximum size is 10 MB."],
    [{ name: "cv.rtf", size: 1 }, "Unsupported file type. Allowed: .pdf, .docx, .doc, .txt, .md"],
  ])("%j -> %j", (file, problem) => expect(validateFile(file)).toBe(problem));
});

describe("account client", () => {
  it("sends the bearer token, parses the envelope and sends a null display name for an empty one", async () => {
    const fetchImpl = vi.fn(async () => json(200, { data: { name: "Ada" } }));
    const api = createApiClient(createBaseApiClient("http://api.test/", fetchImpl));
    const me = await api.auth.getMe("tok");
    expect(me.data?.data).toEqual({ name: "Ada" });
    expect(fetchImpl).toHaveBeenCalledWith("http://api.test/auth/me", {
      method: "GET",
      headers: { authorization: "Bearer tok" },
      body: undefined,
    });
    await api.users.updateProfile("tok", "");
    expect(fetchImpl.mock.calls[1]).toEqual([
      "http://api.test/users/me",
      {
        method: "PATCH",
        headers: { authorization: "Bearer tok", "content-type": "application/json" },
        body: '{"display_name":null}',
      },
    ]);
  });

  it("reports HTTP errors in the result and a network failure as 503, never throwing", async () => {
    const notFound = createApiClient(createBaseApiClient("http://api.test", async () => json(404, { error: "x" })));
    expect(await notFound.users.getProfile("t")).toMatchObject({
      data: null,
      status: 404,
      error: { status: 404, value: { error: "x" } },
    });
    const down = createApiClient(
      createBaseApiClient("http://api.test", async () => {
        throw new TypeError("Failed to fetch");
      }),
    );
    expect(await down.auth.getMe("t")).toMatchObject({ data: null, status: 503, error: { status: 503 } });
  });
});

describe("context library calls", () => {
  it("leaves the authorization header out without a session and reads a missing list as empty", async () => {
    const fetchImpl = vi.fn(async () => json(200, {}));
    const api = createContextApi({ baseUrl: "http://api.test", fetchImpl, getToken: async () => null });
    expect(await api.listSnippets()).toEqual([]);
    expect(fetchImpl).toHaveBeenCalledWith("http://api.test/context/snippets", {
      method: "GET",
      headers: { "Content-Type": "application/json" },
    });
  });

  it("trims snippet texts and fails with the call's message on a non-2xx status", async () => {
    const fetchImpl = vi.fn(async (_url: string, _init?: RequestInit) => json(500, {}));
    const api = createContextApi({ baseUrl: "http://api.test", fetchImpl, getToken: async () => "t" });
    await expect(api.createSnippet("  T ", " md ")).rejects.toThrow("Failed to create snippet");
    expect(fetchImpl.mock.calls[0][1]).toMatchObject({
      method: "POST",
      headers: { Authorization: "Bearer t", "Content-Type": "application/json" },
      body: '{"title":"T","markdown":"md","sourceType":"user_note"}',
    });
    await expect(api.loadResume()).rejects.toThrow("Failed to load resume profile");
  });
});
