// The sidebar's menu: the primary routes and the footer items. "Get started" follows the
// onboarding state, in this window (its own change feed) and in the others (storage events).
import { useEffect, useState, type ComponentType } from "react";
import { Bug, FileText, LifeBuoy, MessagesSquare, MonitorPlay, Power, Rocket, Settings } from "lucide-react";
import { copy } from "../copy/copy";
import { invoke } from "../shell/bridge";
import { shouldShowOnboarding, subscribeOnboardingChanged } from "../settings/onboarding";
import { STORAGE_KEYS } from "../settings/storage";

/** Build settings: where support mail and bug reports go. */
export const SUPPORT_EMAIL = "support@pellaro.app";
export const ISSUE_TRACKER_URL = "https://github.com/pellaro/pellaro/issues";
export const BUG_REPORT_URL = `${ISSUE_TRACKER_URL}/new?template=bug-report.yml`;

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
    { icon: LifeBuoy, label: nav.footer.contactSupport, shortLabel: "Support", href: `mailto:${SUPPORT_EMAIL}` },
    { icon: Bug, label: nav.footer.reportBug, shortLabel: "Report Bug", href: BUG_REPORT_URL },
    {
      icon: Power,
      label: nav.footer.quit,
      shortLabel: "Quit",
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
