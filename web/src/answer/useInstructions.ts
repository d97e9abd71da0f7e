// The instruction library's state: the lists, the selection and the system prompt it sets.
import type { SupabaseClient } from "@supabase/supabase-js";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { getHostedClient } from "../auth/hostedClient";
import { useApp } from "../app/AppProvider";
import { STORAGE_KEYS, safeLocalStorage } from "../settings/storage";
import {
  applyCustomInstructionSelection,
  applyDefaultInstructionSelection,
  applyDefaultSystemPrompt,
  clearStoredDefaultInstructionSelection,
  createCustomInstruction,
  deleteCustomInstruction,
  getAllCustomInstructions,
  getDefaultInstructions,
  getStoredInstructionSelection,
  updateCustomInstruction,
  type CustomInstruction,
  type DefaultInstruction,
  type InstructionFields,
  type InstructionSelection,
} from "./instructions";

export interface ActiveInstruction {
  source: "custom" | "default";
  id: number | string;
  name: string;
  prompt: string;
  metadata: string;
  isEditable: boolean;
}

export interface InstructionsDeps {
  client: SupabaseClient;
  setSystemPrompt: (prompt: string) => void;
}

const messageOf = (error: unknown, fallback: string) =>
  (error as { message?: unknown } | null)?.message ? String((error as { message: unknown }).message) : fallback;

/** The state over explicit dependencies; `useInstructions` takes them from the app. */
export function useInstructionsWith({ client, setSystemPrompt: givenSetSystemPrompt }: InstructionsDeps) {
  // Stable across renders, so a caller's new function does not start another load.
  const setSystemPromptRef = useRef(givenSetSystemPrompt);
  setSystemPromptRef.current = givenSetSystemPrompt;
  const setSystemPrompt = useCallback((prompt: string) => setSystemPromptRef.current(prompt), []);
  const [customInstructions, setCustomInstructions] = useState<CustomInstruction[]>([]);
  const [defaultInstructions, setDefaultInstructions] = useState<DefaultInstruction[]>([]);
  const [activeSelection, setActiveSelectionState] = useState<InstructionSelection | null>(
    getStoredInstructionSelection,
  );
  const [isLoading, setIsLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);

  // The latest selection, for the async steps that follow a load.
  const selectionRef = useRef(activeSelection);
  const select = useCallback((selection: InstructionSelection | null) => {
    selectionRef.current = selection;
    setActiveSelectionState(selection);
  }, []);

  const reconcile = useCallback(
    (own: CustomInstruction[], defaults: DefaultInstruction[]) => {
      const selection = selectionRef.current;
      if (selection?.source === "custom") {
        const found = own.find((i) => i.id === selection.id);
        if (found) {
          setSystemPrompt(found.prompt);
        } else {
          select(null);
          safeLocalStorage.removeItem(STORAGE_KEYS.SELECTED_SYSTEM_PROMPT_ID);
          applyDefaultSystemPrompt(setSystemPrompt);
        }
      } else if (selection?.source === "default") {
        const found = defaults.find((i) => i.id === selection.id) ?? defaults.find((i) => i.name === selection.id);
        if (found) {
          if (found.id !== selection.id) select({ source: "default", id: found.id });
          safeLocalStorage.setItem(STORAGE_KEYS.SELECTED_DEFAULT_INSTRUCTION_ID, found.id);
          setSystemPrompt(found.prompt);
        } else {
          select(null);
          clearStoredDefaultInstructionSelection();
          applyDefaultSystemPrompt(setSystemPrompt);
        }
      }
      if (!selectionRef.current && defaults.length > 0) {
        select(applyDefaultInstructionSelection(defaults[0], setSystemPrompt));
      }
    },
    [select, setSystemPrompt],
  );

  const refreshInstructions = useCallback(async () => {
    setIsLoading(true);
    setError(null);
    try {
      const [own, defaults] = await Promise.all([getAllCustomInstructions(client), getDefaultInstructions(client)]);
      setCustomInstructions(own);
      setDefaultInstructions(defaults);
      reconcile(own, defaults);
      return { own, defaults };
    } catch (err) {
      setError(messageOf(err, "Failed to fetch instructions"));
      console.error("Error fetching instructions:", err);
      return null;
    } finally {
      setIsLoading(false);
    }
  }, [client, reconcile]);

  useEffect(() => {
    void refreshInstructions();
  }, [refreshInstructions]);

  const handleSelectCustomInstruction = useCallback(
    (id: number) => {
      const found = customInstructions.find((i) => i.id === id);
      if (found) select(applyCustomInstructionSelection(found, setSystemPrompt));
    },
    [customInstructions, select, setSystemPrompt],
  );

  const handleSelectDefaultInstruction = useCallback(
    (id: string) => {
      const found = defaultInstructions.find((i) => i.id === id);
      if (found) select(applyDefaultInstructionSelection(found, setSystemPrompt));
    },
    [defaultInstructions, select, setSystemPrompt],
  );

  const handleCreateInstruction = useCallback(
    async (name: string, prompt: string) => {
      const created = await createCustomInstruction(name, prompt, client);
      await refreshInstructions();
      select(applyCustomInstructionSelection(created, setSystemPrompt));
      return created;
    },
    [client, refreshInstructions, select, setSystemPrompt],
  );

  const handleUpdateInstruction = useCallback(
    async (id: number, fields: InstructionFields) => {
      const updated = await updateCustomInstruction(id, fields, client);
      await refreshInstructions();
      const selection = selectionRef.current;
      if (updated && selection?.source === "custom" && selection.id === id) {
        select(applyCustomInstructionSelection(updated, setSystemPrompt));
      }
      return updated;
    },
    [client, refreshInstructions, select, setSystemPrompt],
  );

  const handleDeleteInstruction = useCallback(
    async (id: number) => {
      await deleteCustomInstruction(id, client);
      await refreshInstructions(); // a selection of the deleted row falls back there
      const selection = selectionRef.current;
      if (selection?.source === "custom" && selection.id === id) {
        select(null);
        applyDefaultSystemPrompt(setSystemPrompt);
        safeLocalStorage.removeItem(STORAGE_KEYS.SELECTED_SYSTEM_PROMPT_ID);
        clearStoredDefaultInstructionSelection();
      }
    },
    [client, refreshInstructions, select, setSystemPrompt],
  );

  const activeInstruction = useMemo<ActiveInstruction | null>(() => {
    if (activeSelection?.source === "custom") {
      const own = customInstructions.find((i) => i.id === activeSelection.id);
      return own
        ? {
            source: "custom",
            id: own.id,
            name: own.name,
            prompt: own.prompt,
            metadata: own.created_at,
            isEditable: true,
          }
        : null;
    }
    if (activeSelection?.source === "default") {
      const d = defaultInstructions.find((i) => i.id === activeSelection.id);
      return d
        ? {
            source: "default",
            id: d.id,
            name: d.name,
            prompt: d.prompt,
            metadata: "Default instruction",
            isEditable: false,
          }
        : null;
    }
    return null;
  }, [activeSelection, customInstructions, defaultInstructions]);

  return {
    customInstructions,
    defaultInstructions,
    activeInstruction,
    activeSelection,
    isLoading,
    error,
    refreshInstructions: useCallback(async () => void (await refreshInstructions()), [refreshInstructions]),
    clearError: useCallback(() => setError(null), []),
    handleSelectCustomInstruction,
    handleSelectDefaultInstruction,
    handleCreateInstruction,
    handleUpdateInstruction,
    handleDeleteInstruction,
  };
}

export function useInstructions() {
  const { setSystemPrompt } = useApp();
  const client = useMemo(() => getHostedClient(), []);
  return useInstructionsWith({ client, setSystemPrompt });
}
