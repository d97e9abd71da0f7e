// The page of a capture-overlay window.

/** Selection page of a capture-overlay window; built with the screen-capture work. */
export function SelectionOverlay({ monitorIndex }: { monitorIndex: number }) {
  return (
    <div className="pellaro-selection-overlay" data-placeholder="true" data-monitor-index={monitorIndex}>
      Selection overlay for monitor {monitorIndex} (not built yet)
    </div>
  );
}
