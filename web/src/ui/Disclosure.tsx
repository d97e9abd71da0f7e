// A disclosure: a small outlined trigger with a chevron that points right when closed and down
// when open, and the content it shows below, set apart from the trigger.
import * as Collapsible from "@radix-ui/react-collapsible";
import { ChevronRight } from "lucide-react";
import { useState, type ReactNode } from "react";
import "./disclosure.css";

export function Disclosure({
  label,
  className,
  children,
}: {
  label: ReactNode;
  className?: string;
  children: ReactNode;
}) {
  const [open, setOpen] = useState(false);
  return (
    <Collapsible.Root className={className} open={open} onOpenChange={setOpen}>
      <Collapsible.Trigger className="pellaro-disclosure">
        <ChevronRight
          size={14}
          aria-hidden
          className={open ? "pellaro-disclosure-chevron pellaro-disclosure-chevron-open" : "pellaro-disclosure-chevron"}
        />
        <span className="pellaro-disclosure-label">{label}</span>
      </Collapsible.Trigger>
      <Collapsible.Content className="pellaro-disclosure-content">{children}</Collapsible.Content>
    </Collapsible.Root>
  );
}
