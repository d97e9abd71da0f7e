// The answer-style library's state: the lists, the selection, the active style handed to the
// application, and the one-time move of the older audience setting into an own style.
import type { SupabaseClient } from "@supabase/supabase-js";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { getHostedClient } from "../auth/hostedClient";
import { useApp } from "../app/AppProvider";
import { AUDIENCE_PRESETS } from "../settings/languages";
import {
  buildCustomActiveAnswerStyle,
  buildDefaultActiveAnswerStyle,
  clearLegacyAudienceSettings,
  clearStoredActiveAnswerStyle,
  clearStoredAnswerStyleSelection,
  createAnswerStyle,
  deleteAnswerStyle,
  getAllAnswerStyles,
  getDefaultAnswerStyles,
  getLegacyAudienceSettings,
  getStoredAnswerStyleSelection,
  setStoredActiveAnswerStyle,
  setStoredAnswerStyleSelection,
  updateAnswerStyle,
  type ActiveAnswerStyle,
  type AnswerStyleFields,
  type AnswerStyleSelection,
  type CustomAnswerStyle,
  type DefaultAnswerStyle,
} from "./answerStyles";

export const MIGRATED_STYLE_NAME = "Custom style";
export const MIGRATED_STYLE_DESCRIPTION = "Migrated from the previous answer-style custom prompt.";

export interface AnswerStylesDeps {
  client: SupabaseClient;
  setActiveAnswerStyle: (style: ActiveAnswerStyle | null) => void;
}

const messageOf = (error: unknown, fallback: string) =>
  (error as { message?: unknown } | null)?.message ? String((error as { message: unknown }).message) : fallback;

function activeFormOf(
  selection: AnswerStyleSelection | null,
  defaults: DefaultAnswerStyle[],
  own: CustomAnswerStyle[],
): ActiveAnswerStyle | null {
  if (selection?.source === "default") {
    const style = defaults.find((s) => s.id === selection.id);
    return style ? buildDefaultActiveAnswerStyle(style) : null;
  }
  if (selection?.source === "custom") {
    const style = own.find((s) => s.id === selection.id);
    return style ? buildCustomActiveAnswerStyle(style) : null;
  }
  return null;
}

/** The older audience setting as a style to create, or null when there is nothing to move. */
function legacyStyle(): AnswerStyleFields | null {
  const { presetId, customPrompt } = getLegacyAudienceSettings();
  const custom = customPrompt?.trim();
  if (custom) return { name: MIGRATED_STYLE_NAME, description: MIGRATED_STYLE_DESCRIPTION, prompt: custom };
  const preset = presetId ? AUDIENCE_PRESETS.find((p) => p.id === presetId) : undefined;
  return preset ? { name: preset.name, description: preset.description, prompt: preset.prompt } : null;
}

/** The state over explicit dependencies; `useAnswerStyles` takes them from the app. */
export function useAnswerStylesWith({ client, setActiveAnswerStyle: givenSetActive }: AnswerStylesDeps) {
  // Stable across renders, so a caller's new function does not rerun the effects.
  const setActiveRef = useRef(givenSetActive);
  setActiveRef.current = givenSetActive;
  const setActiveAnswerStyle = useCallback((style: ActiveAnswerStyle | null) => setActiveRef.current(style), []);
  const [defaultAnswerStyles, setDefaultAnswerStyles] = useState<DefaultAnswerStyle[]>([]);
  const [customAnswerStyles, setCustomAnswerStyles] = useState<CustomAnswerStyle[]>([]);
  const [activeSelection, setActiveSelectionState] = useState<AnswerStyleSelection | null>(
    getStoredAnswerStyleSelection,
  );
  const [isLoading, setIsLoading] = useState(true);
  const [loaded, setLoaded] = useState(false); // the lists came back at least once
  const [migrated, setMigrated] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const selectionRef = useRef(activeSelection);
  // Counts the selections made, so the migration sees one made while it waited.
  const selections = useRef(0);
  const select = useCallback((selection: AnswerStyleSelection | null) => {
    selectionRef.current = selection;
    selections.current += 1;
    setActiveSelectionState(selection);
  }, []);

  const load = useCallback(async () => {
    setIsLoading(true);
    try {
      const [defaults, own] = await Promise.all([getDefaultAnswerStyles(client), getAllAnswerStyles(client)]);
      setDefaultAnswerStyles(defaults);
      setCustomAnswerStyles(own);
      setLoaded(true);
      return own;
    } catch (err) {
      setError(messageOf(err, "Failed to fetch answer styles"));
      console.error("Failed to fetch answer styles:", err);
      return null;
    } finally {
      setIsLoading(false);
    }
  }, [client]);

  // First load, then the migration: it waits for the own styles so that an equal style
  // created earlier is reused instead of created twice.
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void (async () => {
      const picks = selections.current;
      const own = await load();
      try {
        if (selectionRef.current) return;
        const style = legacyStyle();
        if (!style) {
          clearLegacyAudienceSettings();
          return;
        }
        let target = (own ?? []).find((s) => s.name === style.name && s.prompt === style.prompt);
        if (!target) {
          target = await createAnswerStyle(style, client);
          await load();
        }
        // The user picked a style meanwhile: that choice wins; the style is moved all the same.
        if (selections.current !== picks) {
          clearLegacyAudienceSettings();
          return;
        }
        const selection: AnswerStyleSelection = { source: "custom", id: target.id };
        const active = buildCustomActiveAnswerStyle(target);
        select(selection);
        setStoredAnswerStyleSelection(selection);
        setStoredActiveAnswerStyle(active);
        setActiveAnswerStyle(active);
        clearLegacyAudienceSettings();
      } catch (err) {
        setError(messageOf(err, "Failed to migrate answer style"));
        console.error("Failed to migrate legacy answer style:", err);
      } finally {
        setMigrated(true);
      }
    })();
  }, [client, load, select, setActiveAnswerStyle]);

  // The stored selection and the application follow the selection and the lists. Without a
  // successful load the lists say nothing about which styles exist, so nothing is dropped.
  useEffect(() => {
    if (!migrated || isLoading || !loaded) return;
    if (!activeSelection) {
      clearStoredAnswerStyleSelection();
      clearStoredActiveAnswerStyle();
      setActiveAnswerStyle(null);
      return;
    }
    const active = activeFormOf(activeSelection, defaultAnswerStyles, customAnswerStyles);
    if (active) {
      setStoredAnswerStyleSelection(activeSelection);
      setStoredActiveAnswerStyle(active);
      setActiveAnswerStyle(active);
    } else {
      select(null);
      clearStoredAnswerStyleSelection();
      clearStoredActiveAnswerStyle();
      setActiveAnswerStyle(null);
    }
  }, [
    migrated,
    isLoading,
    loaded,
    activeSelection,
    defaultAnswerStyles,
    customAnswerStyles,
    select,
    setActiveAnswerStyle,
  ]);

  const handleCreateAnswerStyle = useCallback(
    async (fields: AnswerStyleFields) => {
      const created = await createAnswerStyle(fields, client);
      await load();
      select({ source: "custom", id: created.id });
      return created;
    },
    [client, load, select],
  );

  const handleUpdateAnswerStyle = useCallback(
    async (id: number, fields: AnswerStyleFields) => {
      const updated = await updateAnswerStyle(id, fields, client);
      await load();
      const selection = selectionRef.current;
      if (updated && selection?.source === "custom" && selection.id === id) {
        const active = buildCustomActiveAnswerStyle(updated);
        setStoredActiveAnswerStyle(active);
        setActiveAnswerStyle(active);
      }
      return updated;
    },
    [client, load, setActiveAnswerStyle],
  );

  const handleDeleteAnswerStyle = useCallback(
    async (id: number) => {
      await deleteAnswerStyle(id, client);
      await load();
      const selection = selectionRef.current;
      if (selection?.source === "custom" && selection.id === id) {
        select(null);
        clearStoredAnswerStyleSelection();
        clearStoredActiveAnswerStyle();
        setActiveAnswerStyle(null);
      }
    },
    [client, load, select, setActiveAnswerStyle],
  );

  const activeAnswerStyle = useMemo(
    () => activeFormOf(activeSelection, defaultAnswerStyles, customAnswerStyles),
    [activeSelection, defaultAnswerStyles, customAnswerStyles],
  );

  return {
    defaultAnswerStyles,
    customAnswerStyles,
    activeSelection,
    activeAnswerStyle,
    isLoading,
    error,
    handleSelectDefaultAnswerMode: useCallback(() => select(null), [select]),
    handleSelectDefaultAnswerStyle: useCallback((id: string) => select({ source: "default", id }), [select]),
    handleSelectCustomAnswerStyle: useCallback((id: number) => select({ source: "custom", id }), [select]),
    handleCreateAnswerStyle,
    handleUpdateAnswerStyle,
    handleDeleteAnswerStyle,
  };
}

export function useAnswerStyles() {
  const { setActiveAnswerStyle } = useApp();
  const client = useMemo(() => getHostedClient(), []);
  return useAnswerStylesWith({ client, setActiveAnswerStyle });
}
