// Device lists for the audio settings. Microphones come from the web view's own devices, so the
// chosen one is the one the page records from; system-audio outputs come from the shell.
import type { AudioDevice } from "../../settings/appState";
import { audioCommands, type ShellAudioDevice } from "../../shell/commands";

export type DeviceOption = ShellAudioDevice;

type MediaDevicesLike = Pick<MediaDevices, "enumerateDevices" | "getUserMedia">;

const isMonitor = (d: MediaDeviceInfo) => /^monitor of /i.test(d.label) || /\.monitor$/i.test(d.deviceId);

function toOptions(devices: MediaDeviceInfo[]): DeviceOption[] {
  const inputs = devices.filter((d) => d.kind === "audioinput" && !isMonitor(d));
  // The "default" entry duplicates a real device; it marks which one is the default.
  const defaultEntry = inputs.find((d) => d.deviceId === "default");
  const defaultGroup = defaultEntry?.groupId;
  const real = inputs.filter((d) => d.deviceId !== "default" && d.deviceId !== "communications");
  const list = real.length ? real : inputs;
  return list.map((d, i) => ({
    id: d.deviceId,
    name: d.label || `Microphone ${i + 1}`,
    is_default: defaultEntry ? d === defaultEntry || (!!defaultGroup && d.groupId === defaultGroup) : i === 0,
  }));
}

/** The microphones; labels are only given after permission, so it is asked once when missing. */
export async function listMicrophones(
  media: MediaDevicesLike | undefined = navigator.mediaDevices,
): Promise<DeviceOption[]> {
  if (!media) return [];
  let devices = await media.enumerateDevices();
  if (devices.some((d) => d.kind === "audioinput" && !d.label)) {
    try {
      const stream = await media.getUserMedia({ audio: true });
      stream.getTracks().forEach((track) => track.stop());
      devices = await media.enumerateDevices();
    } catch (error) {
      console.warn("Microphone permission was not given; device names stay hidden:", error);
    }
  }
  return toOptions(devices);
}

export const listOutputs = (): Promise<DeviceOption[]> => audioCommands.getOutputDevices();

/** The stored device when it is still present, else the default, else the first, else empty. */
export function reconcileDevice(stored: AudioDevice, devices: DeviceOption[]): AudioDevice {
  if (stored.id && devices.some((d) => d.id === stored.id)) return stored;
  const pick = devices.find((d) => d.is_default) ?? devices[0];
  return pick ? { id: pick.id, name: pick.name } : { id: "", name: "" };
}
