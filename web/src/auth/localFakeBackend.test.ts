// @vitest-environment node
// The local fake backend as scripts/run starts it: with a state file, what a user made survives
// a restart (seen through the same hosted client library the pages use), and its unscripted
// answers and transcripts say what it is.
import fs from "node:fs";
import http from "node:http";
import type { AddressInfo } from "node:net";
import os from "node:os";
import path from "node:path";
import { createClient } from "@supabase/supabase-js";
import WebSocket from "ws";
import { afterEach, describe, expect, it } from "vitest";
import { Backend } from "../../../tools/fake-backend/backend";
import { registerAll } from "../../../tools/fake-backend/routes/index";
import { createApiClient, createBaseApiClient } from "../api/client";
import { createSupabaseAuthAdapter } from "./adapter";

const running: http.Server[] = [];
afterEach(async () => {
  await Promise.all(running.splice(0).map((s) => new Promise((r) => s.close(r))));
});

async function startFake(stateFile?: string): Promise<string> {
  const backend = new Backend(0, stateFile);
  registerAll(backend);
  const server = http.createServer((req, res) => void backend.handle(req, res));
  server.on("upgrade", (req, socket, head) => backend.handleUpgrade(req, socket, head));
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  running.push(server);
  return `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
}

async function stopFakes(): Promise<void> {
  await Promise.all(
    running.splice(0).map((s) => {
      s.closeAllConnections();
      return new Promise((r) => s.close(r));
    }),
  );
}

function memoryStorage() {
  const items = new Map<string, string>();
  return {
    getItem: async (k: string) => items.get(k) ?? null,
    setItem: async (k: string, v: string) => void items.set(k, v),
    removeItem: async (k: string) => void items.delete(k),
  };
}

function clientAt(base: string, storage = memoryStorage()) {
  const client = createClient(base, "anon", {
    auth: {
      autoRefreshToken: false,
      persistSession: true,
      detectSessionInUrl: false,
      storageKey: "pellaro.desktop.auth",
      storage,
    },
    realtime: { transport: WebSocket as never },
  });
  return { client, storage, adapter: createSupabaseAuthAdapter(client, storage) };
}

const tempFile = () => path.join(fs.mkdtempSync(path.join(os.tmpdir(), "fake-state-")), "data", "fake-backend.json");

describe("fake backend state file", () => {
  it("keeps accounts, sessions, résumé, snippets and instructions across a restart", async () => {
    const file = tempFile();
    const first = clientAt(await startFake(file));
    const registered = await first.adapter.registerUser("Ada", "ada@example.com", "password1", "password1");
    expect(registered.kind).toBe("signed_in");
    const token = registered.kind === "signed_in" ? registered.session.accessToken : "";
    const url1 = `http://127.0.0.1:${(running[0].address() as AddressInfo).port}`;
    const auth = { authorization: `Bearer ${token}` };

    const form = new FormData();
    form.append("file", new Blob(["Ten years of distributed systems"]), "cv.txt");
    expect((await fetch(`${url1}/context/resume`, { method: "POST", headers: auth, body: form })).status).toBe(200);
    // one load moves it on to "parsed"; the restart must not put it back or forget the rest
    const parsed = await (await fetch(`${url1}/context/resume`, { headers: auth })).json();
    expect(parsed.data.processingStatus).toBe("parsed");
    await fetch(`${url1}/context/snippets`, {
      method: "POST",
      headers: { ...auth, "content-type": "application/json" },
      body: JSON.stringify({ title: "Raft notes", markdown: "Leader election" }),
    });
    const { error } = await first.client.from("user_instructions").insert({ name: "Mine", prompt: "Be brief." });
    expect(error).toBeNull();

    expect(fs.statSync(file).mode & 0o777).toBe(0o600);
    await stopFakes();

    const url2 = await startFake(file);
    const api = createApiClient(createBaseApiClient(url2));
    expect((await api.auth.getMe(token)).status).toBe(200); // the access token from before the restart
    const again = clientAt(url2, first.storage);
    // the stored session's refresh token still works, and so does the password
    const refreshed = await again.adapter.refreshSession();
    expect(refreshed?.user.email).toBe("ada@example.com");
    const signedIn = await clientAt(url2).adapter.loginWithPassword("ada@example.com", "password1");
    const auth2 = { authorization: `Bearer ${signedIn.accessToken}` };
    const resume = await (await fetch(`${url2}/context/resume`, { headers: auth2 })).json();
    expect(resume.data).toMatchObject({ sourceFileName: "cv.txt", processingStatus: "compacted", isActive: true });
    const snippets = await (await fetch(`${url2}/context/snippets`, { headers: auth2 })).json();
    expect(snippets.data.map((s: { title: string }) => s.title)).toEqual(["Raft notes"]);
    const { data: rows } = await clientAt(url2, again.storage).client.from("user_instructions").select("name");
    expect(rows).toEqual([{ name: "Mine" }]);
    expect(fs.statSync(file).mode & 0o777).toBe(0o600);
  });

  it("forgets everything on a restart without a state file", async () => {
    const first = clientAt(await startFake());
    await first.adapter.registerUser("Bo", "bo@example.com", "password1", "password1");
    await stopFakes();
    const later = clientAt(await startFake());
    await expect(later.adapter.loginWithPassword("bo@example.com", "password1")).rejects.toThrow(
      "Invalid email or password",
    );
  });

  it("refuses a state file it cannot read instead of starting over it", () => {
    const file = tempFile();
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, "{not json");
    expect(() => new Backend(0, file)).toThrow(/move it away/);
    expect(fs.readFileSync(file, "utf8")).toBe("{not json");
  });
});

describe("what the fake says about itself", () => {
  it("answers and transcribes with texts naming the local test backend and how to use a real one", async () => {
    const base = await startFake();
    const reply = await fetch(`${base}/chat/stream`, {
      method: "POST",
      headers: { authorization: "Bearer t", "content-type": "application/json" },
      body: "{}",
    });
    const answer = (await reply.text())
      .trim()
      .split("\n")
      .map((l) => JSON.parse(l))
      .filter((e) => e.type === "answer_delta")
      .map((e) => e.text)
      .join("");

    const ws = new WebSocket(`${base.replace("http", "ws")}/stt/stream`);
    const transcript = await new Promise<string>((resolve, reject) => {
      ws.on("open", () => ws.send(JSON.stringify({ type: "start", sessionId: "s", captureMode: "ptt" })));
      ws.on("message", (data) => {
        const message = JSON.parse(String(data));
        if (message.type === "audio_stream_ready") ws.send(JSON.stringify({ type: "end", sessionId: "s" }));
        if (message.type === "stt_final") resolve(message.text);
      });
      ws.on("error", reject);
    });
    ws.close();

    for (const text of [answer, transcript]) {
      expect(text).toContain("local test backend");
      expect(text).toContain("VITE_API_BASE_URL");
      expect(text).toContain("pellaro.env");
    }
    expect(answer).toMatch(/does not answer/);
    expect(transcript).toMatch(/does not transcribe/);
  });
});
