// The overlay bar page of the route "/" in the window "main".
import { useApp } from "../app/AppProvider";
import { ListenModeControl } from "../voice/ListenModeControl";
import { useSystemAudio } from "../voice/useSystemAudio";
import { OverlayBar } from "./OverlayBar";
import { useGlobalShortcuts } from "./shortcuts/useGlobalShortcuts";
import { useCompletion } from "./useCompletion";
import { useOverlayApp } from "./useOverlayApp";
import { useWindowResize } from "./useWindowResize";

export function App() {
  useOverlayApp();
  const { resizeWindow } = useWindowResize();
  const completion = useCompletion({ resizeWindow });
  const { registerSystemAudioCallback } = useGlobalShortcuts();
  const systemAudio = useSystemAudio({ resizeWindow, registerSystemAudioCallback });
  const { customizable } = useApp();
  return (
    <OverlayBar
      completion={completion}
      listenControl={<ListenModeControl systemAudio={systemAudio} completion={completion} />}
      cursorType={customizable.cursor.type}
    />
  );
}
