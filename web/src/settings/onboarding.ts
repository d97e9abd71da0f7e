import { STORAGE_KEYS } from "./storage";

export const ONBOARDING_STEPS = ["set_answer_style", "select_instruction", "open_overlay"] as const;
export type OnboardingStep = (typeof ONBOARDING_STEPS)[number];

export interface OnboardingStatus {
  completed: boolean;
  dismissed: boolean;
  completedSteps: string[];
}

const listeners = new Set<() => void>();

function notify(): void {
  for (const listener of [...listeners]) listener();
}

export function subscribeOnboardingChanged(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function readSteps(): string[] {
  const raw = window.localStorage.getItem(STORAGE_KEYS.ONBOARDING_COMPLETED_STEPS);
  const parsed: unknown = raw ? JSON.parse(raw) : [];
  return Array.isArray(parsed) ? parsed.filter((s): s is string => typeof s === "string") : [];
}

export function getOnboardingStatus(): OnboardingStatus {
  try {
    return {
      completed: window.localStorage.getItem(STORAGE_KEYS.ONBOARDING_COMPLETED) === "true",
      dismissed: window.localStorage.getItem(STORAGE_KEYS.ONBOARDING_DISMISSED) === "true",
      completedSteps: readSteps(),
    };
  } catch (error) {
    console.error("[onboarding] Failed to read onboarding status:", error);
    return { completed: false, dismissed: false, completedSteps: [] };
  }
}

export function setOnboardingCompleted(): void {
  try {
    window.localStorage.setItem(STORAGE_KEYS.ONBOARDING_COMPLETED, "true");
    window.localStorage.removeItem(STORAGE_KEYS.ONBOARDING_DISMISSED);
    notify();
  } catch (error) {
    console.error("[onboarding] Failed to mark onboarding completed:", error);
  }
}

export function setOnboardingDismissed(): void {
  try {
    window.localStorage.setItem(STORAGE_KEYS.ONBOARDING_DISMISSED, "true");
    notify();
  } catch (error) {
    console.error("[onboarding] Failed to mark onboarding dismissed:", error);
  }
}

export function markOnboardingStep(step: OnboardingStep | string): void {
  try {
    const steps = readSteps();
    if (steps.includes(step)) return;
    steps.push(step);
    window.localStorage.setItem(STORAGE_KEYS.ONBOARDING_COMPLETED_STEPS, JSON.stringify(steps));
    if (ONBOARDING_STEPS.every((s) => steps.includes(s))) setOnboardingCompleted();
    else notify();
  } catch (error) {
    console.error("[onboarding] Failed to mark onboarding step:", error);
  }
}

export function shouldShowOnboarding(): boolean {
  const status = getOnboardingStatus();
  return !status.completed && !status.dismissed;
}
