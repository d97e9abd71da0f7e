// The sidebar's menu: the primary routes and the footer items. "Get started" follows the
// onboarding state, in this window (its own change feed) and in the others (storage events).
import { useEffect, useState, type ComponentType } from "react";
import { Bug, FileText, LifeBuoy, MessagesSquare, MonitorPlay, Power, Rocket, Settings } from "lucide-react";
import { copy } from "../copy/copy";
import { dashboardCopy } from "../copy/dashboardCopy";
import { invoke } from "../shell/bridge";
import { shouldShowOnboarding, subscribeOnboardingChanged } from "../settings/onboarding";
import { STORAGE_KEYS } from "../settings/storage";
import { supportLinks } from "../lib/env";

/** The tracker's new-issue page with the bug-report form chosen. */
export function bugReportUrl(trackerUrl: string): string {
  const url = new URL(`${trackerUrl.replace(/\/+$/, "")}/new`);
  url.searchParams.set("template", "bug-report.yml");
  return url.toString();
}

export interface MenuItem {
  icon: ComponentType<{ size?: number }>;
  label: string;
  /** the short text of a footer item */
  shortLabel?: string;
  href: string;
  subItems?: MenuItem[];
  action?: () => void;
}

const nav = copy.navigation;
const short = dashboardCopy.sidebar.short;

export const MENU: MenuItem[] = [
  { icon: FileText, label: nav.primary.context, href: "/context" },
  { icon: MessagesSquare, label: nav.primary.conversations, href: "/conversations" },
  { icon: MonitorPlay, label: nav.primary.overlay, href: "/overlay" },
  {
    icon: Settings,
    label: nav.primary.settings,
    href: "/settings",
    subItems: [
      { icon: Settings, label: nav.primary.account, href: "/settings/account" },
      { icon: Settings, label: nav.primary.general, href: "/settings/general" },
      { icon: Settings, label: nav.primary.interaction, href: "/settings/interaction" },
    ],
  },
];

const ONBOARDING_KEYS: readonly (string | null)[] = [
  STORAGE_KEYS.ONBOARDING_COMPLETED,
  STORAGE_KEYS.ONBOARDING_DISMISSED,
  STORAGE_KEYS.ONBOARDING_COMPLETED_STEPS,
  null, // localStorage.clear()
];

function footerItems(showGetStarted: boolean): MenuItem[] {
  const items: MenuItem[] = [
    {
      icon: LifeBuoy,
      label: nav.footer.contactSupport,
      shortLabel: short.contactSupport,
      href: `mailto:${supportLinks.supportEmail}`,
    },
    {
      icon: Bug,
      label: nav.footer.reportBug,
      shortLabel: short.reportBug,
      href: bugReportUrl(supportLinks.issueTrackerUrl),
    },
    {
      icon: Power,
      label: nav.footer.quit,
      shortLabel: short.quit,
      href: "",
      action: () => void invoke<null>("exit_app").catch((e) => console.error("Failed to quit:", e)),
    },
  ];
  if (showGetStarted)
    items.unshift({ icon: Rocket, label: nav.footer.getStarted, shortLabel: nav.footer.getStarted, href: "/context" });
  return items;
}

export function useMenuItems() {
  const [showGetStarted, setShow] = useState(shouldShowOnboarding);
  useEffect(() => {
    const reread = () => setShow(shouldShowOnboarding());
    const onStorage = (event: StorageEvent) => {
      if (ONBOARDING_KEYS.includes(event.key)) reread();
    };
    window.addEventListener("storage", onStorage);
    const unsubscribe = subscribeOnboardingChanged(reread);
    return () => {
      window.removeEventListener("storage", onStorage);
      unsubscribe();
    };
  }, []);
  return { menu: MENU, footerItems: footerItems(showGetStarted) };
}

/** An item is active on its route and below it; a group also when one of its sub-items is. */
export function isItemActive(item: MenuItem, path: string): boolean {
  const own = path === item.href || path.startsWith(`${item.href}/`);
  if (!item.subItems) return own;
  return path === item.href || item.subItems.some((s) => isItemActive(s, path));
}

/** Footer targets without "://" and not mail links stay inside the dashboard. */
export const isInternalTarget = (href: string) => !href.includes("://") && !href.startsWith("mailto:");
