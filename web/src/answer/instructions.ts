// Instructions (the system prompt the user works with): the user's own and the service's
// defaults in the hosted tables, and the stored selection.
import type { SupabaseClient } from "@supabase/supabase-js";
import { getHostedClient } from "../auth/hostedClient";
import { DEFAULT_SYSTEM_PROMPT } from "../settings/prompts";
import { LEGACY_SELECTED_DEFAULT_INSTRUCTION_KEY, STORAGE_KEYS, safeLocalStorage } from "../settings/storage";

export const INSTRUCTION_COLUMNS = "id,name,prompt,created_at,updated_at";
const DEFAULT_INSTRUCTION_COLUMNS = "id,title,prompt";

export interface CustomInstruction {
  id: number;
  name: string;
  prompt: string;
  created_at: string;
  updated_at: string;
}

export interface DefaultInstruction {
  id: string;
  name: string;
  prompt: string;
}

export interface InstructionFields {
  name: string;
  prompt: string;
}

export type InstructionSelection = { source: "custom"; id: number } | { source: "default"; id: string };

const CREATE_FAILED = "Failed to create instruction";
/** The hosted service's answer when a single row was asked for and none came back. */
const NO_SINGLE_ROW = "PGRST116";

// --- hosted tables; the service limits the user tables to the signed-in user's rows

export async function getAllCustomInstructions(
  client: SupabaseClient = getHostedClient(),
): Promise<CustomInstruction[]> {
  const { data, error } = await client
    .from("user_instructions")
    .select(INSTRUCTION_COLUMNS)
    .order("created_at", { ascending: false });
  if (error) throw error;
  return (data ?? []) as CustomInstruction[];
}

export async function getDefaultInstructions(
  client: SupabaseClient = getHostedClient(),
): Promise<DefaultInstruction[]> {
  const { data, error } = await client
    .from("default_instructions")
    .select(DEFAULT_INSTRUCTION_COLUMNS)
    .eq("is_active", true)
    .order("sort_order", { ascending: true })
    .order("created_at", { ascending: true });
  if (error) throw error;
  return ((data ?? []) as Array<{ id: string; title: string; prompt: string }>).map((row) => ({
    id: row.id,
    name: row.title,
    prompt: row.prompt,
  }));
}

export async function createCustomInstruction(
  name: string,
  prompt: string,
  client: SupabaseClient = getHostedClient(),
): Promise<CustomInstruction> {
  const { data, error } = await client
    .from("user_instructions")
    .insert({ name, prompt })
    .select(INSTRUCTION_COLUMNS)
    .single();
  if (error && error.code !== NO_SINGLE_ROW) throw error;
  if (!data) throw new Error(CREATE_FAILED);
  return data as CustomInstruction;
}

export async function updateCustomInstruction(
  id: number,
  fields: InstructionFields,
  client: SupabaseClient = getHostedClient(),
): Promise<CustomInstruction | null> {
  const { data, error } = await client
    .from("user_instructions")
    .update({ name: fields.name, prompt: fields.prompt })
    .eq("id", id)
    .select(INSTRUCTION_COLUMNS)
    .maybeSingle();
  if (error) throw error;
  return (data as CustomInstruction | null) ?? null;
}

export async function deleteCustomInstruction(id: number, client: SupabaseClient = getHostedClient()): Promise<void> {
  const { error } = await client.from("user_instructions").delete().eq("id", id);
  if (error) throw error;
}

// --- stored selection (local storage, failures ignored)

function legacyDefaultTitle(): string | null {
  const raw = safeLocalStorage.getItem(LEGACY_SELECTED_DEFAULT_INSTRUCTION_KEY);
  if (!raw) return null;
  try {
    const parsed = JSON.parse(raw) as { title?: unknown } | null;
    return parsed && typeof parsed.title === "string" && parsed.title ? parsed.title : null;
  } catch {
    return null;
  }
}

/** The stored default instruction: its id, or the title an older version stored. */
export function getStoredDefaultInstructionSelection(): string | null {
  return safeLocalStorage.getItem(STORAGE_KEYS.SELECTED_DEFAULT_INSTRUCTION_ID) || legacyDefaultTitle();
}

export function clearStoredDefaultInstructionSelection(): void {
  safeLocalStorage.removeItem(STORAGE_KEYS.SELECTED_DEFAULT_INSTRUCTION_ID);
  safeLocalStorage.removeItem(LEGACY_SELECTED_DEFAULT_INSTRUCTION_KEY);
}

/** The selection to start with: an own instruction, else a default one, else none. */
export function getStoredInstructionSelection(): InstructionSelection | null {
  const own = safeLocalStorage.getItem(STORAGE_KEYS.SELECTED_SYSTEM_PROMPT_ID);
  if (own && Number.isFinite(Number(own))) return { source: "custom", id: Number(own) };
  const byDefault = getStoredDefaultInstructionSelection();
  return byDefault ? { source: "default", id: byDefault } : null;
}

/** Makes a default instruction the system prompt and stores it as the selection. */
export function applyDefaultInstructionSelection(
  instruction: DefaultInstruction,
  setSystemPrompt: (prompt: string) => void,
): InstructionSelection {
  setSystemPrompt(instruction.prompt);
  safeLocalStorage.setItem(STORAGE_KEYS.SYSTEM_PROMPT, instruction.prompt);
  safeLocalStorage.setItem(STORAGE_KEYS.SELECTED_DEFAULT_INSTRUCTION_ID, instruction.id);
  safeLocalStorage.removeItem(STORAGE_KEYS.SELECTED_SYSTEM_PROMPT_ID);
  safeLocalStorage.removeItem(LEGACY_SELECTED_DEFAULT_INSTRUCTION_KEY);
  return { source: "default", id: instruction.id };
}

/** Makes an own instruction the system prompt and stores it as the selection. */
export function applyCustomInstructionSelection(
  instruction: CustomInstruction,
  setSystemPrompt: (prompt: string) => void,
): InstructionSelection {
  setSystemPrompt(instruction.prompt);
  safeLocalStorage.setItem(STORAGE_KEYS.SYSTEM_PROMPT, instruction.prompt);
  safeLocalStorage.setItem(STORAGE_KEYS.SELECTED_SYSTEM_PROMPT_ID, String(instruction.id));
  clearStoredDefaultInstructionSelection();
  return { source: "custom", id: instruction.id };
}

/** Back to the built-in system prompt, with no instruction selected. */
export function applyDefaultSystemPrompt(setSystemPrompt: (prompt: string) => void): void {
  setSystemPrompt(DEFAULT_SYSTEM_PROMPT);
  safeLocalStorage.setItem(STORAGE_KEYS.SYSTEM_PROMPT, DEFAULT_SYSTEM_PROMPT);
}
