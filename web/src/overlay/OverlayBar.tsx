// The overlay bar shown in the "main" window.

/** The overlay bar; its contents arrive with the bar's own work. */
export function App() {
  return (
    <div className="pellaro-overlay-bar" data-transparent="true" data-placeholder="true">
      Pellaro overlay bar (not built yet)
    </div>
  );
}
