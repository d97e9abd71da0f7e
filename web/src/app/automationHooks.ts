// Entry points for end-to-end tests, present only while WebDriver drives the page (the
// application runs with --automation): the shared reference store and the request context,
// and the ask-mode voice input (placed on its own, as the voice drawer places it), so a test
// reaches them as a page feature would. Nothing here goes beyond what the page's
// own code can already do.
import {
  assembleRequestContext,
  buildAppCompletionRequest,
  buildTopLocalReferenceContextSuffix,
} from "../answer/requestContext";
import { resolveContextReferenceStore } from "../references/referenceStore";
import { isVoiceDetectorPrepared, preloadVoiceDetector } from "../voice/ask/vadDetector";
import { mountAskModeVoiceInput, probeVoiceDetector } from "../voice/automationAskInput";

declare global {
  interface Window {
    __PELLARO_AUTOMATION__?: Record<string, unknown>;
  }
}

export function installAutomationHooks(): void {
  if (typeof navigator === "undefined" || navigator.webdriver !== true) return;
  window.__PELLARO_AUTOMATION__ = Object.freeze({
    resolveContextReferenceStore,
    assembleRequestContext,
    buildAppCompletionRequest,
    buildTopLocalReferenceContextSuffix,
    mountAskModeVoiceInput,
    probeVoiceDetector,
    preloadVoiceDetector,
    isVoiceDetectorPrepared,
  });
}
