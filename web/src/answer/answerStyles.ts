// Answer styles (the extra prompt that tailors an answer, sent as the audience prompt): the
// hosted tables, the stored selection and active style, and the older audience setting.
import type { SupabaseClient } from "@supabase/supabase-js";
import { getHostedClient } from "../auth/hostedClient";
import type { ActiveAnswerStyle } from "../settings/appState";
import { STORAGE_KEYS } from "../settings/storage";

export type { ActiveAnswerStyle };

export const ANSWER_STYLE_COLUMNS = "id,name,description,prompt,created_at,updated_at";
const DEFAULT_ANSWER_STYLE_COLUMNS = "id,name,description,prompt";

export interface CustomAnswerStyle {
  id: number;
  name: string;
  description: string | null;
  prompt: string;
  created_at: string;
  updated_at: string;
}

export interface DefaultAnswerStyle {
  id: string;
  name: string;
  description: string;
  prompt: string;
}

export interface AnswerStyleFields {
  name: string;
  description?: string | null;
  prompt: string;
}

export type AnswerStyleSelection = { source: "custom"; id: number } | { source: "default"; id: string };

/** What the answer pipelines read: the active style as stored. */
export interface StoredActiveAnswerStyle {
  name: string;
  description: string;
  prompt: string;
}

export interface LegacyAudienceSettings {
  presetId: string | null;
  customPrompt: string | null;
}

const CREATE_FAILED = "Failed to create answer style";
const NO_SINGLE_ROW = "PGRST116";
export const CUSTOM_ANSWER_STYLE_DESCRIPTION = "Custom answer style";

// --- hosted tables

export async function getAllAnswerStyles(client: SupabaseClient = getHostedClient()): Promise<CustomAnswerStyle[]> {
  const { data, error } = await client
    .from("user_answer_styles")
    .select(ANSWER_STYLE_COLUMNS)
    .order("created_at", { ascending: false });
  if (error) throw error;
  return (data ?? []) as CustomAnswerStyle[];
}

export async function getDefaultAnswerStyles(
  client: SupabaseClient = getHostedClient(),
): Promise<DefaultAnswerStyle[]> {
  const { data, error } = await client
    .from("default_answer_styles")
    .select(DEFAULT_ANSWER_STYLE_COLUMNS)
    .eq("is_active", true)
    .order("sort_order", { ascending: true });
  if (error) throw error;
  return (data ?? []) as DefaultAnswerStyle[];
}

export async function createAnswerStyle(
  fields: AnswerStyleFields,
  client: SupabaseClient = getHostedClient(),
): Promise<CustomAnswerStyle> {
  const { data, error } = await client
    .from("user_answer_styles")
    .insert({ name: fields.name, description: fields.description ?? null, prompt: fields.prompt })
    .select(ANSWER_STYLE_COLUMNS)
    .single();
  if (error && error.code !== NO_SINGLE_ROW) throw error;
  if (!data) throw new Error(CREATE_FAILED);
  return data as CustomAnswerStyle;
}

export async function updateAnswerStyle(
  id: number,
  fields: AnswerStyleFields,
  client: SupabaseClient = getHostedClient(),
): Promise<CustomAnswerStyle | null> {
  const { data, error } = await client
    .from("user_answer_styles")
    .update({ name: fields.name, description: fields.description ?? null, prompt: fields.prompt })
    .eq("id", id)
    .select(ANSWER_STYLE_COLUMNS)
    .maybeSingle();
  if (error) throw error;
  return (data as CustomAnswerStyle | null) ?? null;
}

export async function deleteAnswerStyle(id: number, client: SupabaseClient = getHostedClient()): Promise<void> {
  const { error } = await client.from("user_answer_styles").delete().eq("id", id);
  if (error) throw error;
}

// --- active forms

export function buildDefaultActiveAnswerStyle(style: DefaultAnswerStyle): ActiveAnswerStyle {
  return {
    source: "default",
    id: style.id,
    name: style.name,
    description: style.description,
    prompt: style.prompt,
    isEditable: false,
  };
}

export function buildCustomActiveAnswerStyle(style: CustomAnswerStyle): ActiveAnswerStyle {
  return {
    source: "custom",
    id: String(style.id),
    name: style.name,
    description: style.description || CUSTOM_ANSWER_STYLE_DESCRIPTION,
    prompt: style.prompt,
    isEditable: true,
  };
}

// --- stored selection and active style (every storage failure is logged)

const K = STORAGE_KEYS;

export function getStoredAnswerStyleSelection(): AnswerStyleSelection | null {
  try {
    const source = window.localStorage.getItem(K.SELECTED_ANSWER_STYLE_SOURCE);
    const id = window.localStorage.getItem(K.SELECTED_ANSWER_STYLE_ID);
    if (source === "default" && id) return { source: "default", id };
    if (source === "custom" && id !== null && id.trim() !== "" && Number.isFinite(Number(id))) {
      return { source: "custom", id: Number(id) };
    }
    return null;
  } catch (error) {
    console.error("[answer-style-storage] Failed to read selection:", error);
    return null;
  }
}

export function setStoredAnswerStyleSelection(selection: AnswerStyleSelection | null): void {
  try {
    if (selection) {
      window.localStorage.setItem(K.SELECTED_ANSWER_STYLE_SOURCE, selection.source);
      window.localStorage.setItem(K.SELECTED_ANSWER_STYLE_ID, String(selection.id));
    } else {
      window.localStorage.removeItem(K.SELECTED_ANSWER_STYLE_SOURCE);
      window.localStorage.removeItem(K.SELECTED_ANSWER_STYLE_ID);
    }
  } catch (error) {
    console.error("[answer-style-storage] Failed to write selection:", error);
  }
}

export const clearStoredAnswerStyleSelection = () => setStoredAnswerStyleSelection(null);

export function getStoredActiveAnswerStyle(): StoredActiveAnswerStyle | null {
  try {
    const name = window.localStorage.getItem(K.ACTIVE_ANSWER_STYLE_NAME);
    const prompt = window.localStorage.getItem(K.ACTIVE_ANSWER_STYLE_PROMPT);
    if (!name || prompt === null) return null;
    return { name, description: window.localStorage.getItem(K.ACTIVE_ANSWER_STYLE_DESCRIPTION) ?? "", prompt };
  } catch (error) {
    console.error("[answer-style-storage] Failed to read active style:", error);
    return null;
  }
}

export function setStoredActiveAnswerStyle(style: StoredActiveAnswerStyle | null): void {
  try {
    if (style) {
      window.localStorage.setItem(K.ACTIVE_ANSWER_STYLE_NAME, style.name);
      window.localStorage.setItem(K.ACTIVE_ANSWER_STYLE_DESCRIPTION, style.description);
      window.localStorage.setItem(K.ACTIVE_ANSWER_STYLE_PROMPT, style.prompt);
    } else {
      window.localStorage.removeItem(K.ACTIVE_ANSWER_STYLE_NAME);
      window.localStorage.removeItem(K.ACTIVE_ANSWER_STYLE_DESCRIPTION);
      window.localStorage.removeItem(K.ACTIVE_ANSWER_STYLE_PROMPT);
    }
  } catch (error) {
    console.error("[answer-style-storage] Failed to write active style:", error);
  }
}

export const clearStoredActiveAnswerStyle = () => setStoredActiveAnswerStyle(null);

/** The audience prompt the answer pipelines send: the active style's prompt, or none. */
export function resolveAnswerStylePrompt(): string | null {
  const prompt = getStoredActiveAnswerStyle()?.prompt.trim();
  return prompt ? prompt : null;
}

export function getLegacyAudienceSettings(): LegacyAudienceSettings {
  try {
    return {
      presetId: window.localStorage.getItem(K.SELECTED_AUDIENCE_PRESET_ID) || null,
      customPrompt: window.localStorage.getItem(K.SELECTED_AUDIENCE_CUSTOM_PROMPT) || null,
    };
  } catch (error) {
    console.error("[answer-style-storage] Failed to read legacy audience:", error);
    return { presetId: null, customPrompt: null };
  }
}

export function clearLegacyAudienceSettings(): void {
  try {
    window.localStorage.removeItem(K.SELECTED_AUDIENCE_PRESET_ID);
    window.localStorage.removeItem(K.SELECTED_AUDIENCE_CUSTOM_PROMPT);
  } catch (error) {
    console.error("[answer-style-storage] Failed to clear legacy audience:", error);
  }
}
