import { useState } from "react";
import { useApp } from "../app/AppProvider";
import { STORAGE_KEYS, safeLocalStorage } from "../settings/storage";
import { type ScreenshotConfiguration, type ScreenshotMode } from "../settings/appState";
import { deleteAllConversations } from "../db/conversations";

export function useSettings() {
  const { screenshotConfiguration, setScreenshotConfiguration } = useApp();
  const [showDeleteConfirmDialog, setShowDeleteConfirmDialog] = useState(false);

  const change = (patch: Partial<ScreenshotConfiguration>) => {
    const next = { ...screenshotConfiguration, ...patch };
    setScreenshotConfiguration(next);
    safeLocalStorage.setItem(STORAGE_KEYS.SCREENSHOT_CONFIG, JSON.stringify(next));
  };

  const handleDeleteAllChatsConfirm = async () => {
    try {
      await deleteAllConversations();
      setShowDeleteConfirmDialog(false);
    } catch (error) {
      console.error("Failed to delete all conversations:", error);
    }
  };

  return {
    screenshotConfiguration,
    setScreenshotConfiguration,
    handleScreenshotModeChange: (mode: ScreenshotMode) => change({ mode }),
    handleScreenshotPromptChange: (autoPrompt: string) => change({ autoPrompt }),
    handleScreenshotEnabledChange: (enabled: boolean) => change({ enabled }),
    handleDeleteAllChatsConfirm,
    showDeleteConfirmDialog,
    setShowDeleteConfirmDialog,
  };
}
