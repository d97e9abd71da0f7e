// Geometry of a drag on the selection page.

export interface Point {
  x: number;
  y: number;
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** Smallest selection (CSS pixels each way) that is captured; anything smaller cancels. */
export const MIN_SELECTION = 10;

/** The rectangle between two points, whatever the drag's direction. */
export function boxBetween(start: Point, end: Point): Box {
  return {
    left: Math.min(start.x, end.x),
    top: Math.min(start.y, end.y),
    width: Math.abs(end.x - start.x),
    height: Math.abs(end.y - start.y),
  };
}

export function isLargeEnough(box: Box): boolean {
  return box.width >= MIN_SELECTION && box.height >= MIN_SELECTION;
}

/** Device pixels of the monitor's photograph: CSS pixels times the ratio, halves rounding up. */
export function toDeviceCoords(box: Box, devicePixelRatio: number | undefined) {
  const ratio = devicePixelRatio && Number.isFinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1;
  const scale = (v: number) => Math.round(v * ratio);
  return { x: scale(box.left), y: scale(box.top), width: scale(box.width), height: scale(box.height) };
}

/** The point kept inside the window (the monitor): a release past an edge selects up to it. */
export function clampToViewport(point: Point, width: number, height: number): Point {
  return { x: Math.min(Math.max(point.x, 0), width), y: Math.min(Math.max(point.y, 0), height) };
}
