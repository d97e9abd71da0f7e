// The overlay bar page of the route "/" in the window "main".
import { useApp } from "../app/AppProvider";
import { OverlayBar } from "./OverlayBar";
import { useCompletion } from "./useCompletion";
import { useOverlayApp } from "./useOverlayApp";
import { useWindowResize } from "./useWindowResize";

export function App() {
  useOverlayApp();
  const { resizeWindow } = useWindowResize();
  const completion = useCompletion({ resizeWindow });
  const { customizable } = useApp();
  return <OverlayBar completion={completion} cursorType={customizable.cursor.type} />;
}
