import type { ReactNode } from "react";
import { Header, type HeaderProps } from "./Header";

/** `fill`: the body takes the window's remaining height and its parts scroll on their own. */
export function PageLayout({
  children,
  fill = false,
  ...header
}: HeaderProps & { children?: ReactNode; fill?: boolean }) {
  return (
    <div className="pellaro-page">
      <Header {...header} />
      <div className={fill ? "pellaro-page-scroll pellaro-page-fill" : "pellaro-page-scroll"}>
        <div className="pellaro-page-body">{children}</div>
      </div>
    </div>
  );
}
