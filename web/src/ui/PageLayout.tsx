import type { ReactNode } from "react";
import { Header, type HeaderProps } from "./Header";

export function PageLayout({ children, ...header }: HeaderProps & { children?: ReactNode }) {
  return (
    <div className="pellaro-page">
      <Header {...header} />
      <div className="pellaro-page-scroll">
        <div className="pellaro-page-body">{children}</div>
      </div>
    </div>
  );
}
