// Which key presses drive push-to-talk: Space anywhere, Enter only outside editable fields
// (Enter in a text field is the user typing).

interface KeyLike {
  key: string;
  code: string;
  repeat?: boolean;
}

export function isEditableElement(element: Element | null): boolean {
  if (!element) return false;
  const tag = element.tagName;
  if (tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT") return true;
  const html = element as HTMLElement;
  return html.isContentEditable === true || html.getAttribute?.("contenteditable") === "true";
}

const isSpace = (e: KeyLike) => e.key === " " || e.key === "Spacebar" || e.code === "Space";
const isEnter = (e: KeyLike) => e.key === "Enter" || e.code === "Enter";

/** A key-down that starts recording. */
export function isPttPress(e: KeyLike, focused: Element | null): boolean {
  if (e.repeat) return false;
  return isSpace(e) || (isEnter(e) && !isEditableElement(focused));
}

/** A key-up that ends recording. */
export function isPttRelease(e: KeyLike, focused: Element | null): boolean {
  return isSpace(e) || (isEnter(e) && !isEditableElement(focused));
}
