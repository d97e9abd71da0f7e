// Instructions and answer styles through the real hosted client against the fake backend's
// tables (rows limited to the signed-in user).
import http from "node:http";
import type { AddressInfo } from "node:net";
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { act, renderHook, waitFor } from "@testing-library/react";
import WebSocket from "ws";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { Backend } from "../../../tools/fake-backend/backend";
import { registerAll } from "../../../tools/fake-backend/routes/index";
import { LEGACY_SELECTED_DEFAULT_INSTRUCTION_KEY, STORAGE_KEYS } from "../settings/storage";
import {
  createAnswerStyle,
  getAllAnswerStyles,
  getDefaultAnswerStyles,
  getStoredAnswerStyleSelection,
  resolveAnswerStylePrompt,
} from "./answerStyles";
import {
  createCustomInstruction,
  deleteCustomInstruction,
  getAllCustomInstructions,
  getDefaultInstructions,
  updateCustomInstruction,
} from "./instructions";
import { useAnswerStylesWith } from "./useAnswerStyles";
import { flush } from "../test/helpers";
import { useInstructionsWith } from "./useInstructions";

let server: http.Server;
let base = "";
let backend: Backend;

beforeAll(async () => {
  backend = new Backend(0);
  registerAll(backend);
  server = http.createServer((req, res) => void backend.handle(req, res));
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));

let clients = 0;
function hostedClient(fetch?: typeof globalThis.fetch): SupabaseClient {
  const items = new Map<string, string>();
  return createClient(base, "anon", {
    global: fetch ? { fetch } : {},
    auth: {
      autoRefreshToken: false,
      persistSession: true,
      detectSessionInUrl: false,
      storageKey: `pellaro.desktop.auth.${++clients}`, // one per client: each test user has its own
      storage: {
        getItem: async (k: string) => items.get(k) ?? null,
        setItem: async (k: string, v: string) => void items.set(k, v),
        removeItem: async (k: string) => void items.delete(k),
      },
    },
    realtime: { transport: WebSocket as never },
  });
}

let users = 0;
async function signedInClient(fetch?: typeof globalThis.fetch): Promise<SupabaseClient> {
  const client = hostedClient(fetch);
  const { error } = await client.auth.signUp({ email: `user${++users}@example.test`, password: "password1" });
  if (error) throw error;
  return client;
}

describe("hosted tables", () => {
  it("lists active defaults in their order, without a user id", async () => {
    const client = await signedInClient();
    expect((await getDefaultInstructions(client)).map((i) => [i.id, i.name])).toEqual([
      ["concise-expert", "Concise Expert"],
      ["star-storyteller", "STAR Storyteller"],
      ["interview-coach", "Interview Coach"],
    ]);
    expect((await getDefaultAnswerStyles(client)).map((s) => s.id)).toEqual([
      "conversational",
      "bullet-points",
      "executive-summary",
    ]);
    const rest = backend.log.filter((r) => r.path === "/rest/v1/default_instructions").at(-1)!;
    expect(rest.headers.authorization).not.toBe("Bearer anon");
  });

  it("creates, updates and deletes own rows; another user's row cannot be changed", async () => {
    const ada = await signedInClient();
    const bo = await signedInClient();
    const created = await createCustomInstruction("Mine", "Prompt one", ada);
    expect(created).toMatchObject({ id: expect.any(Number), name: "Mine", prompt: "Prompt one" });
    const style = await createAnswerStyle({ name: "Terse", prompt: "Be terse." }, ada);
    expect(style.description).toBeNull();

    expect(await updateCustomInstruction(created.id, { name: "Theirs", prompt: "hijacked" }, bo)).toBeNull();
    await deleteCustomInstruction(created.id, bo);
    expect(await getAllCustomInstructions(bo)).toEqual([]);
    expect(await getAllAnswerStyles(bo)).toEqual([]);
    expect(await getAllCustomInstructions(ada)).toEqual([created]);

    const renamed = await updateCustomInstruction(created.id, { name: "Mine 2", prompt: "Prompt two" }, ada);
    expect(renamed).toMatchObject({ id: created.id, name: "Mine 2", prompt: "Prompt two" });
    await deleteCustomInstruction(created.id, ada);
    expect(await getAllCustomInstructions(ada)).toEqual([]);
  });

  it("answers the query forms of the client, limited to the token's user", async () => {
    const ada = await signedInClient();
    const bo = await signedInClient();
    const tokenOf = async (c: SupabaseClient) => (await c.auth.getSession()).data.session!.access_token;
    const call = async (token: string | null, path: string, init: RequestInit = {}) => {
      const headers = new Headers(init.headers);
      if (token) headers.set("authorization", `Bearer ${token}`);
      const res = await fetch(`${base}/rest/v1/${path}`, { ...init, headers });
      return { status: res.status, body: res.status === 204 ? null : await res.json().catch(() => null) };
    };
    const [adaToken, boToken] = [await tokenOf(ada), await tokenOf(bo)];

    const ordered = await call(adaToken, "default_instructions?select=id&order=sort_order.desc,created_at.asc");
    expect(ordered.body.map((r: { id: string }) => r.id)).toEqual([
      "star-storyteller",
      "interview-coach",
      "concise-expert",
      "retired-default",
    ]);
    const one = { accept: "application/vnd.pgrst.object+json" };
    expect(await call(adaToken, "default_answer_styles?select=name&id=eq.conversational", { headers: one })).toEqual({
      status: 200,
      body: { name: "Conversational" },
    });
    expect(await call(adaToken, "default_answer_styles?select=id", { headers: one })).toMatchObject({
      status: 406,
      body: { code: "PGRST116" },
    });
    expect((await call(null, "user_instructions?select=id")).status).toBe(401);
    expect((await call("not-a-token", "user_instructions?select=id")).status).toBe(401);

    const json = { "content-type": "application/json" };
    const posted = await call(adaToken, "user_instructions?select=id,name", {
      method: "POST",
      headers: { ...json, prefer: "return=representation" },
      body: JSON.stringify({ name: "Mine", prompt: "p", user_id: "someone-else" }),
    });
    expect(posted).toMatchObject({ status: 201, body: [{ name: "Mine" }] });
    const id = posted.body[0].id;
    expect((await call(boToken, `user_instructions?id=eq.${id}`)).body).toEqual([]);
    const patch = { method: "PATCH", headers: json, body: JSON.stringify({ name: "Renamed" }) };
    expect((await call(adaToken, `user_instructions?id=eq.${id}`, patch)).status).toBe(204);
    expect((await call(adaToken, `user_instructions?select=name&id=eq.${id}`)).body).toEqual([{ name: "Renamed" }]);
    expect((await call(adaToken, "default_instructions?id=eq.concise-expert", patch)).status).toBe(403);
  });

  it("raises the service's error without a session", async () => {
    await expect(getAllCustomInstructions(hostedClient())).rejects.toMatchObject({
      message: "JWT could not be verified",
    });
  });
});

describe("instruction selection", () => {
  it("a missing own instruction falls back to the first default instruction", async () => {
    const client = await signedInClient();
    window.localStorage.setItem(STORAGE_KEYS.SELECTED_SYSTEM_PROMPT_ID, "999999");
    const setSystemPrompt = vi.fn();
    const { result } = renderHook(() => useInstructionsWith({ client, setSystemPrompt }));
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    expect(result.current.activeSelection).toEqual({ source: "default", id: "concise-expert" });
    expect(result.current.activeInstruction).toMatchObject({ name: "Concise Expert", metadata: "Default instruction" });
    expect(window.localStorage.getItem(STORAGE_KEYS.SELECTED_SYSTEM_PROMPT_ID)).toBeNull();
    expect(window.localStorage.getItem(STORAGE_KEYS.SELECTED_DEFAULT_INSTRUCTION_ID)).toBe("concise-expert");
    expect(setSystemPrompt).toHaveBeenLastCalledWith(result.current.defaultInstructions[0].prompt);

    // a new own instruction becomes the selection
    const created = await result.current.handleCreateInstruction("Mine", "Own prompt");
    await waitFor(() => expect(result.current.activeSelection).toEqual({ source: "custom", id: created.id }));
    expect(window.localStorage.getItem(STORAGE_KEYS.SELECTED_SYSTEM_PROMPT_ID)).toBe(String(created.id));
    expect(window.localStorage.getItem(STORAGE_KEYS.SELECTED_DEFAULT_INSTRUCTION_ID)).toBeNull();
    expect(setSystemPrompt).toHaveBeenLastCalledWith("Own prompt");
  });

  it("an older selection stored as a title selects that default by name and stores its id", async () => {
    const client = await signedInClient();
    window.localStorage.setItem(LEGACY_SELECTED_DEFAULT_INSTRUCTION_KEY, JSON.stringify({ title: "STAR Storyteller" }));
    const setSystemPrompt = vi.fn();
    const { result } = renderHook(() => useInstructionsWith({ client, setSystemPrompt }));
    await waitFor(() => expect(result.current.activeSelection).toEqual({ source: "default", id: "star-storyteller" }));
    expect(window.localStorage.getItem(STORAGE_KEYS.SELECTED_DEFAULT_INSTRUCTION_ID)).toBe("star-storyteller");
    expect(setSystemPrompt).toHaveBeenLastCalledWith(
      "Answer behavioural questions as Situation, Task, Action and Result.",
    );
  });
});

describe("answer-style selection", () => {
  it("migrates an older custom audience prompt once", async () => {
    const client = await signedInClient();
    window.localStorage.setItem(STORAGE_KEYS.SELECTED_AUDIENCE_CUSTOM_PROMPT, "  Speak like a pirate.  ");
    const setActiveAnswerStyle = vi.fn();
    const first = renderHook(() => useAnswerStylesWith({ client, setActiveAnswerStyle }));
    await waitFor(() => expect(first.result.current.activeAnswerStyle?.name).toBe("Custom style"));
    const [style] = await getAllAnswerStyles(client);
    expect(style).toMatchObject({
      name: "Custom style",
      description: "Migrated from the previous answer-style custom prompt.",
      prompt: "Speak like a pirate.",
    });
    expect(getStoredAnswerStyleSelection()).toEqual({ source: "custom", id: style.id });
    expect(resolveAnswerStylePrompt()).toBe("Speak like a pirate.");
    expect(window.localStorage.getItem(STORAGE_KEYS.SELECTED_AUDIENCE_CUSTOM_PROMPT)).toBeNull();
    expect(setActiveAnswerStyle).toHaveBeenLastCalledWith(
      expect.objectContaining({ source: "custom", id: String(style.id) }),
    );
    first.unmount();

    // a second start (even with the old key back) creates nothing: the selection exists now
    window.localStorage.setItem(STORAGE_KEYS.SELECTED_AUDIENCE_CUSTOM_PROMPT, "Speak like a pirate.");
    const second = renderHook(() => useAnswerStylesWith({ client, setActiveAnswerStyle }));
    await waitFor(() => expect(second.result.current.isLoading).toBe(false));
    await waitFor(() => expect(second.result.current.activeAnswerStyle?.id).toBe(String(style.id)));
    expect(await getAllAnswerStyles(client)).toHaveLength(1);
  });

  it("a style picked while the older prompt is being moved wins over the moved style", async () => {
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    let creating = false;
    // holds the creation of the moved style until the user has picked another
    const client = await signedInClient(async (input, init) => {
      if (init?.method === "POST" && String(input).includes("/user_answer_styles")) {
        creating = true;
        await held;
      }
      return fetch(input, init);
    });
    window.localStorage.setItem(STORAGE_KEYS.SELECTED_AUDIENCE_CUSTOM_PROMPT, "Speak like a pirate.");
    const setActiveAnswerStyle = vi.fn();
    const { result } = renderHook(() => useAnswerStylesWith({ client, setActiveAnswerStyle }));
    await waitFor(() => expect(creating).toBe(true));
    act(() => result.current.handleSelectDefaultAnswerStyle("bullet-points"));
    release();
    await waitFor(() => expect(window.localStorage.getItem(STORAGE_KEYS.SELECTED_AUDIENCE_CUSTOM_PROMPT)).toBeNull());
    await act(flush);
    expect(await getAllAnswerStyles(client)).toMatchObject([{ name: "Custom style", prompt: "Speak like a pirate." }]);
    expect(result.current.activeSelection).toEqual({ source: "default", id: "bullet-points" });
    expect(getStoredAnswerStyleSelection()).toEqual({ source: "default", id: "bullet-points" });
    expect(setActiveAnswerStyle).toHaveBeenLastCalledWith(
      expect.objectContaining({ source: "default", id: "bullet-points" }),
    );
  });

  it("a failed load keeps the stored selection", async () => {
    const client = await signedInClient();
    vi.spyOn(console, "error").mockImplementation(() => {});
    window.localStorage.setItem(STORAGE_KEYS.SELECTED_ANSWER_STYLE_SOURCE, "default");
    window.localStorage.setItem(STORAGE_KEYS.SELECTED_ANSWER_STYLE_ID, "bullet-points");
    await fetch(`${base}/__control/script`, {
      method: "POST",
      body: JSON.stringify({
        route: "rest-default_answer_styles",
        steps: [{ status: 500, body: { code: "XX000", message: "down" } }],
      }),
    });
    const setActiveAnswerStyle = vi.fn();
    const { result } = renderHook(() => useAnswerStylesWith({ client, setActiveAnswerStyle }));
    await waitFor(() => expect(result.current.error).toBe("down"));
    expect(getStoredAnswerStyleSelection()).toEqual({ source: "default", id: "bullet-points" });
    expect(setActiveAnswerStyle).not.toHaveBeenCalled();
  });

  it.each([
    ["custom", "abc", null],
    ["custom", "", null],
    ["custom", "12", { source: "custom", id: 12 }],
    ["default", "", null],
    ["other", "x", null],
  ])("stored source %s with id %j reads as %j", (source, id, expected) => {
    window.localStorage.setItem(STORAGE_KEYS.SELECTED_ANSWER_STYLE_SOURCE, source);
    window.localStorage.setItem(STORAGE_KEYS.SELECTED_ANSWER_STYLE_ID, id);
    expect(getStoredAnswerStyleSelection()).toEqual(expected);
  });

  it("an active style with a blank prompt gives no audience prompt", () => {
    window.localStorage.setItem(STORAGE_KEYS.ACTIVE_ANSWER_STYLE_NAME, "Blank");
    window.localStorage.setItem(STORAGE_KEYS.ACTIVE_ANSWER_STYLE_PROMPT, "   ");
    expect(resolveAnswerStylePrompt()).toBeNull();
  });
});
