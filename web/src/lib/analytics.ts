// Analytics wrapper. The shell registers no analytics service, so initialisation fails on
// first use and every later call fails at once; callers never see those failures.
import { invoke } from "../shell/bridge";

export const ANALYTICS_EVENTS = {
  APP_STARTED: "app_started",
} as const;

interface AnalyticsConfig {
  apiKey: string;
  apiHost: string;
  options?: Record<string, unknown>;
}

/** Minimal client: no analytics library is linked, events go nowhere but through the service. */
interface AnalyticsClient {
  capture(event: string, properties?: Record<string, unknown>): void;
  identify(distinctId: string): void;
}

let initialisation: Promise<AnalyticsClient> | null = null;

async function initialise(): Promise<AnalyticsClient> {
  try {
    const config = await invoke<AnalyticsConfig>("plugin:posthog|get_config");
    const client: AnalyticsClient = {
      capture: (event, properties) => void invoke("plugin:posthog|capture", { event, properties, config }),
      identify: (distinctId) => void invoke("plugin:posthog|identify", { distinctId }),
    };
    const distinctId = await invoke<string | null>("plugin:posthog|get_distinct_id");
    if (distinctId) client.identify(distinctId);
    return client;
  } catch (error) {
    console.error("Failed to initialize PostHog:", error);
    throw new Error(`PostHog initialization failed: ${error instanceof Error ? error.message : String(error)}`);
  }
}

function getClient(): Promise<AnalyticsClient> {
  if (!initialisation) initialisation = initialise();
  return initialisation;
}

export async function captureEvent(event: string, properties: Record<string, unknown> = {}): Promise<void> {
  try {
    const client = await getClient();
    client.capture(event, properties);
  } catch {
    console.debug("Analytics event failed:", event);
  }
}

export async function trackAppStart(version: string, instanceId: string): Promise<void> {
  const platform = typeof navigator === "undefined" ? "" : navigator.platform;
  await captureEvent(ANALYTICS_EVENTS.APP_STARTED, { app_version: version, platform, instance_id: instanceId });
}

/** Tests only: forget the shared initialisation. */
export function resetAnalyticsForTests(): void {
  initialisation = null;
}
