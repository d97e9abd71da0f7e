// Hosted tables (/rest/v1/<table>) for instructions and answer styles, answering the query
// forms the hosted client library sends:
//   select=col,col          columns of the answer ("*" or absent: every column)
//   order=col.asc,col.desc  repeated orders joined with commas (.nullsfirst/.nullslast ignored)
//   col=eq.value            equality filters (compared as text: is_active=eq.true)
//   Prefer: return=representation   insert/update/delete answer the rows they touched
//   Accept: application/vnd.pgrst.object+json   exactly one row as an object, else 406
// Every request needs a live access token of the fake sign-in (401 otherwise). The user tables
// hold rows of their owner only: reads, updates and deletes see the caller's rows, an insert
// takes its owner from the token. The default tables are read-only and seeded with mixed
// sort_order values and one inactive row.
//
// Scripting: a queued step {status, body} on the route "rest-<table>" answers instead.
import type { Backend, HttpContext } from "../backend.ts";
import { signedInUserId } from "./account.ts";

type Row = Record<string, unknown>;

interface TableSpec {
  owned: boolean;
  writable: string[];
}

const TABLES: Record<string, TableSpec> = {
  user_instructions: { owned: true, writable: ["name", "prompt"] },
  user_answer_styles: { owned: true, writable: ["name", "description", "prompt"] },
  default_instructions: { owned: false, writable: [] },
  default_answer_styles: { owned: false, writable: [] },
};

const OBJECT_ACCEPT = "application/vnd.pgrst.object+json";

function seedDefaults(): Record<string, Row[]> {
  return {
    default_instructions: [
      {
        id: "interview-coach",
        title: "Interview Coach",
        prompt: "You are an interview coach. Give structured, honest answers drawn from the user's background.",
        sort_order: 2,
        created_at: "2026-01-03T09:00:00.000Z",
        is_active: true,
      },
      {
        id: "concise-expert",
        title: "Concise Expert",
        prompt: "You are a concise expert. Answer in as few words as the question allows.",
        sort_order: 1,
        created_at: "2026-01-05T09:00:00.000Z",
        is_active: true,
      },
      {
        id: "star-storyteller",
        title: "STAR Storyteller",
        prompt: "Answer behavioural questions as Situation, Task, Action and Result.",
        sort_order: 2,
        created_at: "2026-01-01T09:00:00.000Z",
        is_active: true,
      },
      {
        id: "retired-default",
        title: "Retired Default",
        prompt: "This instruction is no longer offered.",
        sort_order: 0,
        created_at: "2025-12-01T09:00:00.000Z",
        is_active: false,
      },
    ],
    default_answer_styles: [
      {
        id: "bullet-points",
        name: "Bullet Points",
        description: "Short bullet lists",
        prompt: "Answer in short bullet points.",
        sort_order: 2,
        created_at: "2026-01-02T09:00:00.000Z",
        is_active: true,
      },
      {
        id: "conversational",
        name: "Conversational",
        description: "Natural spoken tone",
        prompt: "Answer as you would say it aloud, in a natural tone.",
        sort_order: 1,
        created_at: "2026-01-04T09:00:00.000Z",
        is_active: true,
      },
      {
        id: "legacy-style",
        name: "Legacy Style",
        description: "Withdrawn",
        prompt: "This style is no longer offered.",
        sort_order: 0,
        created_at: "2025-12-01T09:00:00.000Z",
        is_active: false,
      },
      {
        id: "executive-summary",
        name: "Executive Summary",
        description: "Lead with the conclusion",
        prompt: "Lead with the conclusion, then at most three supporting points.",
        sort_order: 3,
        created_at: "2026-01-01T09:00:00.000Z",
        is_active: true,
      },
    ],
    user_instructions: [],
    user_answer_styles: [],
  };
}

interface TablesState {
  rows: Record<string, Row[]>;
  nextId: number;
}

const pgError = (ctx: HttpContext, status: number, code: string, message: string, details: string | null = null) =>
  ctx.json(status, { code, details, hint: null, message });

interface Query {
  columns: string[] | null;
  orders: Array<{ column: string; ascending: boolean }>;
  filters: Array<{ column: string; value: string }>;
}

/** Parses the query string; gives an error message for a form this fake does not know. */
function parseQuery(params: URLSearchParams): Query | string {
  const query: Query = { columns: null, orders: [], filters: [] };
  for (const [key, value] of params) {
    if (key === "select") {
      query.columns = value === "*" || value === "" ? null : value.split(",").map((c) => c.trim());
    } else if (key === "order") {
      for (const part of value.split(",")) {
        const [column, direction = "asc"] = part.split(".");
        if (!column || (direction !== "asc" && direction !== "desc")) return `unsupported order ${part}`;
        query.orders.push({ column, ascending: direction === "asc" });
      }
    } else if (key === "columns") {
      // the client names the inserted columns; the body already says which they are
    } else if (value.startsWith("eq.")) {
      query.filters.push({ column: key, value: value.slice(3) });
    } else {
      return `unsupported filter ${key}=${value}`;
    }
  }
  return query;
}

function compare(a: unknown, b: unknown): number {
  if (a === b) return 0;
  if (a === null || a === undefined) return 1;
  if (b === null || b === undefined) return -1;
  if (typeof a === "number" && typeof b === "number") return a - b;
  return String(a) < String(b) ? -1 : 1;
}

function applyQuery(rows: Row[], query: Query): Row[] {
  const kept = rows.filter((row) => query.filters.every((f) => String(row[f.column]) === f.value));
  return [...kept].sort((x, y) => {
    for (const order of query.orders) {
      const c = compare(x[order.column], y[order.column]);
      if (c !== 0) return order.ascending ? c : -c;
    }
    return 0;
  });
}

function project(row: Row, columns: string[] | null): Row {
  if (!columns) {
    const { user_id: _owner, ...rest } = row;
    return rest;
  }
  return Object.fromEntries(columns.map((c) => [c, row[c] ?? null]));
}

function parseBody(body: string): Row[] | null {
  try {
    const value = JSON.parse(body || "null");
    const list = Array.isArray(value) ? value : [value];
    return list.every((r) => typeof r === "object" && r !== null && !Array.isArray(r)) ? list : null;
  } catch {
    return null;
  }
}

export function registerTables(backend: Backend): void {
  const state = () => backend.store<TablesState>("tables", () => ({ rows: seedDefaults(), nextId: 1 }));

  const isTable = (p: string) => /^\/rest\/v1\/[a-z_]+$/.test(p) && p.slice("/rest/v1/".length) in TABLES;

  for (const method of ["GET", "POST", "PATCH", "DELETE"]) {
    backend.http(`rest-${method.toLowerCase()}`, method, isTable, (ctx) => {
      const table = ctx.path.slice("/rest/v1/".length);
      ctx.log.route = `rest-${table}`;
      const step = backend.nextStep<{ status?: number; body?: unknown }>(`rest-${table}`);
      if (step) return ctx.json(step.status ?? 200, step.body ?? {});
      answer(ctx, method, table);
    });
  }

  function answer(ctx: HttpContext, method: string, table: string): void {
    const userId = signedInUserId(backend, ctx);
    if (!userId) return pgError(ctx, 401, "PGRST301", "JWT could not be verified");
    const spec = TABLES[table];
    const query = parseQuery(ctx.query);
    if (typeof query === "string") return pgError(ctx, 400, "PGRST100", query);
    const s = state();
    const all = s.rows[table];
    const visible = spec.owned ? all.filter((r) => r.user_id === userId) : all;
    const prefer = String(ctx.req.headers["prefer"] ?? "");
    const representation = /return=representation/.test(prefer);
    const wantsObject = String(ctx.req.headers["accept"] ?? "").startsWith(OBJECT_ACCEPT);

    const reply = (status: number, touched: Row[]) => {
      if (method !== "GET" && !representation) {
        ctx.res.writeHead(status === 201 ? 201 : 204).end();
        return;
      }
      const shaped = touched.map((r) => project(r, query.columns));
      if (wantsObject) {
        if (shaped.length !== 1) {
          return pgError(
            ctx,
            406,
            "PGRST116",
            "JSON object requested, multiple (or no) rows returned",
            `The result contains ${shaped.length} rows`,
          );
        }
        return ctx.json(status, shaped[0]);
      }
      ctx.json(status, shaped);
    };

    if (method === "GET") return reply(200, applyQuery(visible, query));
    if (!spec.owned) {
      return pgError(ctx, 403, "42501", `permission denied for table ${table}`);
    }
    if (method === "POST") {
      const values = parseBody(ctx.body);
      if (!values) return pgError(ctx, 400, "PGRST102", "Empty or invalid json");
      const unknown = values.flatMap(Object.keys).find((k) => !spec.writable.includes(k) && k !== "user_id");
      if (unknown) return pgError(ctx, 400, "PGRST204", `Could not find the '${unknown}' column of '${table}'`);
      const now = new Date().toISOString();
      const created = values.map((v) => {
        const row: Row = { id: s.nextId++, created_at: now, updated_at: now };
        for (const column of spec.writable) row[column] = v[column] ?? null;
        row.user_id = userId; // the owner always comes from the token
        return row;
      });
      all.push(...created);
      return reply(201, created);
    }
    if (query.filters.length === 0) {
      return pgError(ctx, 400, "21000", `${method} requires a WHERE clause`);
    }
    const matched = applyQuery(visible, query);
    if (method === "PATCH") {
      const [values] = parseBody(ctx.body) ?? [];
      if (!values) return pgError(ctx, 400, "PGRST102", "Empty or invalid json");
      const unknown = Object.keys(values).find((k) => !spec.writable.includes(k));
      if (unknown) return pgError(ctx, 400, "PGRST204", `Could not find the '${unknown}' column of '${table}'`);
      const now = new Date().toISOString();
      for (const row of matched) Object.assign(row, values, { updated_at: now });
      return reply(200, matched);
    }
    s.rows[table] = all.filter((r) => !matched.includes(r));
    return reply(200, matched);
  }
}
