// Heights of the overlay window (device-independent pixels).
export const COLLAPSED_HEIGHT = 54;
export const EXPANDED_HEIGHT = 600;
export const MIN_EXPANDED_HEIGHT = 360;
export const DEFAULT_EXPANDED_HEIGHT = 600;
/** Height of the bar itself inside the window. */
export const BAR_HEIGHT = 56;
/** Room kept free below a drawer dragged to the screen's bottom. */
const SCREEN_MARGIN = 24;
/** Room below a small popup for its drop shadow, so the window's edge does not cut it. */
export const POPUP_SHADOW_ROOM = 24;
/** The tallest a small popup below the bar grows before its list scrolls: it fits the default window. */
export const SMALL_POPUP_MAX_HEIGHT = DEFAULT_EXPANDED_HEIGHT - BAR_HEIGHT - POPUP_SHADOW_ROOM;

/** The UI kit's wrapper around every floating popup (popovers, select lists, menus). */
export const POPUP_WRAPPER_SELECTOR = "[data-radix-popper-content-wrapper]";

export function isPopupOpen(doc: Document = document): boolean {
  return doc.querySelector(POPUP_WRAPPER_SELECTOR) !== null;
}

export function maxDrawerHeight(availableHeight: number = window.screen?.availHeight ?? 0): number {
  return Math.max(DEFAULT_EXPANDED_HEIGHT, availableHeight - SCREEN_MARGIN);
}

export function clampDrawerHeight(height: number, availableHeight?: number): number {
  return Math.min(Math.max(height, MIN_EXPANDED_HEIGHT), maxDrawerHeight(availableHeight));
}

/** A height request: a number, true for expanded, false for collapsed. */
export type HeightRequest = number | boolean;

/** The height to apply, or null when the request asks to collapse while a popup is open. */
export function resolveHeight(value: HeightRequest, popupOpen: boolean): number | null {
  const collapse = value === false || (typeof value === "number" && value <= COLLAPSED_HEIGHT);
  if (collapse && popupOpen) return null;
  if (value === true) return EXPANDED_HEIGHT;
  if (value === false) return COLLAPSED_HEIGHT;
  return Math.max(COLLAPSED_HEIGHT, Math.round(value));
}

/**
 * The window height that shows a drawer's content whole: the bar plus the content, no less than
 * the drawer minimum and no more than `ceiling` (the default height, or what the user dragged to).
 */
export function fittedDrawerHeight(contentHeight: number, ceiling: number = DEFAULT_EXPANDED_HEIGHT): number {
  return Math.round(Math.min(Math.max(BAR_HEIGHT + contentHeight, MIN_EXPANDED_HEIGHT), ceiling));
}

/**
 * The window height around a small popup opened from the bar (the attached images): the popup
 * and its shadow, within the drawer's bounds. While another popup or drawer holds the window
 * (`currentHeight` high), that one sizes it: the window only grows when this popup needs more,
 * never shrinks to it (null: leave it as it is).
 */
export function fittedPopupHeight(popupHeight: number, othersOpen: boolean, currentHeight: number = 0): number | null {
  const fitted = fittedDrawerHeight(popupHeight + POPUP_SHADOW_ROOM);
  if (othersOpen) return fitted > currentHeight ? fitted : null;
  return fitted;
}
