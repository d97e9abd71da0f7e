// The overlay bar page of the route "/" in the window "main".
import { useApp } from "../app/AppProvider";
import { askModeFlow, BarAskMode } from "../voice/BarAskMode";
import { useSystemAudio } from "../voice/useSystemAudio";
import { ListenModeControl } from "./ListenModeControl";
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
  const { customizable, selectedAudioDevices } = useApp();
  return (
    <OverlayBar
      completion={completion}
      listenControl={
        <>
          <ListenModeControl systemAudio={systemAudio} completion={completion} />
          <BarAskMode
            completion={askModeFlow(completion)}
            microphoneDeviceId={selectedAudioDevices?.input?.id ?? ""}
            voiceDrawerOpen={systemAudio.isPopoverOpen}
          />
        </>
      }
      cursorType={customizable.cursor.type}
    />
  );
}
