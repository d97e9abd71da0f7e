// The dashboard's fixed navigation column: logo and version, the primary menu with its one
// expandable group, and the footer row.
import { Fragment, useState } from "react";
import { useLocation, useNavigate } from "react-router-dom";
import { copy } from "../copy/copy";
import { dashboardCopy } from "../copy/dashboardCopy";
import { useVersion } from "../lib/version";
import { Badge } from "../ui/Card";
import { CompanyLogoIcon } from "../ui/CompanyLogoIcon";
import { openUrl } from "../ui/openUrl";
import { isInternalTarget, isItemActive, useMenuItems, type MenuItem } from "./useMenuItems";

export function Sidebar() {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const { version, isLoading } = useVersion();
  const { menu, footerItems } = useMenuItems();
  const [open, setOpen] = useState<string[]>(["/settings"]);

  const onItem = (item: MenuItem) => {
    if (item.subItems?.length) {
      setOpen((list) => (list.includes(item.href) ? list.filter((h) => h !== item.href) : [...list, item.href]));
      navigate(item.subItems[0].href);
    } else {
      navigate(item.href);
    }
  };

  // Why the last link could not be opened, in words the user can act on; the next click clears it.
  const [linkProblem, setLinkProblem] = useState<string | null>(null);

  const onFooter = (item: MenuItem) => {
    setLinkProblem(null);
    if (item.action) item.action();
    else if (isInternalTarget(item.href)) navigate(item.href);
    else
      openUrl(item.href).catch((error) => {
        console.error("Failed to open URL:", error);
        const mail = item.href.startsWith("mailto:") ? item.href.slice("mailto:".length) : null;
        setLinkProblem(
          mail !== null
            ? copy.navigation.footer.mailUnavailable(mail)
            : copy.navigation.footer.linkUnavailable(item.href),
        );
      });
  };

  return (
    <nav className="pellaro-sidebar" aria-label={dashboardCopy.sidebar.navLabel}>
      <div className="pellaro-sidebar-top">
        <button type="button" className="pellaro-sidebar-brand" onClick={() => navigate("/context")}>
          <CompanyLogoIcon className="pellaro-sidebar-logo" />
          <span>{dashboardCopy.productName}</span>
        </button>
        <Badge variant="outline">v{isLoading ? "..." : version}</Badge>
      </div>
      <ul className="pellaro-sidebar-menu">
        {menu.map((item) => {
          const Icon = item.icon;
          const active = isItemActive(item, pathname);
          return (
            <li key={item.href}>
              <button
                type="button"
                className={`pellaro-nav-item${active ? " active" : ""}`}
                aria-current={active ? "page" : undefined}
                onClick={() => onItem(item)}
              >
                <Icon size={16} />
                <span>{item.label}</span>
              </button>
              {item.subItems && open.includes(item.href) && (
                <ul className="pellaro-sidebar-sub">
                  {item.subItems.map((sub) => {
                    const subActive = isItemActive(sub, pathname);
                    return (
                      <li key={sub.href}>
                        <button
                          type="button"
                          className={`pellaro-nav-item pellaro-nav-sub${subActive ? " active" : ""}`}
                          aria-current={subActive ? "page" : undefined}
                          onClick={() => navigate(sub.href)}
                        >
                          {sub.label}
                        </button>
                      </li>
                    );
                  })}
                </ul>
              )}
            </li>
          );
        })}
      </ul>
      {linkProblem && (
        <p className="pellaro-sidebar-problem" role="alert">
          {linkProblem}
        </p>
      )}
      <div className="pellaro-sidebar-footer">
        {footerItems.map((item, i) => (
          <Fragment key={item.label}>
            {i > 0 && <span aria-hidden="true">•</span>}
            <button
              type="button"
              className="pellaro-link-button"
              // the full name where the footer shows a short one; a tooltip repeating the text
              // only covers the item next to it
              title={item.shortLabel && item.shortLabel !== item.label ? item.label : undefined}
              onClick={() => onFooter(item)}
            >
              {item.shortLabel ?? item.label}
            </button>
          </Fragment>
        ))}
      </div>
    </nav>
  );
}
