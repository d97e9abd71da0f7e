// Plain containers: they add only the design system's spacing, border and text styles.
import type { HTMLAttributes } from "react";

type DivProps = HTMLAttributes<HTMLDivElement>;
const join = (base: string, extra?: string) => (extra ? `${base} ${extra}` : base);

export const Card = ({ className, ...p }: DivProps) => <div className={join("pellaro-card", className)} {...p} />;
export const CardHeader = ({ className, ...p }: DivProps) => (
  <div className={join("pellaro-card-header", className)} {...p} />
);
export const CardTitle = ({ className, ...p }: HTMLAttributes<HTMLHeadingElement>) => (
  <h3 className={join("pellaro-card-title", className)} {...p} />
);
export const CardDescription = ({ className, ...p }: HTMLAttributes<HTMLParagraphElement>) => (
  <p className={join("pellaro-card-description", className)} {...p} />
);
export const CardContent = ({ className, ...p }: DivProps) => (
  <div className={join("pellaro-card-content", className)} {...p} />
);

export type BadgeVariant = "default" | "secondary" | "destructive" | "outline";

export const Badge = ({
  variant = "default",
  className,
  ...p
}: HTMLAttributes<HTMLSpanElement> & { variant?: BadgeVariant }) => (
  <span className={join(`pellaro-badge pellaro-badge-${variant}`, className)} {...p} />
);
