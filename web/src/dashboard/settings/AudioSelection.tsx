// Microphone and system-audio selectors; a stored device that is gone is replaced and stored.
import { useCallback, useEffect, useRef, useState } from "react";
import { RefreshCw } from "lucide-react";
import { useApp } from "../../app/AppProvider";
import { copy } from "../../copy/copy";
import type { SelectedAudioDevices } from "../../settings/appState";
import { STORAGE_KEYS, safeLocalStorage } from "../../settings/storage";
import { listMicrophones, listOutputs, reconcileDevice, type DeviceOption } from "./audioDevices";
import { SelectField, SettingRow } from "./controls";

const t = copy.audio.selection;
const NOTICE_MS = 3_000;

export function AudioSelection(props: {
  loadInputs?: () => Promise<DeviceOption[]>;
  loadOutputs?: () => Promise<DeviceOption[]>;
}) {
  const loadInputs = props.loadInputs ?? listMicrophones;
  const loadOutputs = props.loadOutputs ?? listOutputs;
  const { selectedAudioDevices, setSelectedAudioDevices: setState } = useApp();
  // The state setter alone does not store; other windows read the stored pair.
  const setSelectedAudioDevices = useCallback(
    (devices: SelectedAudioDevices) => {
      safeLocalStorage.setItem(STORAGE_KEYS.SELECTED_AUDIO_DEVICES, JSON.stringify(devices));
      setState(devices);
    },
    [setState],
  );
  const [inputs, setInputs] = useState<DeviceOption[]>([]);
  const [outputs, setOutputs] = useState<DeviceOption[]>([]);
  const [loading, setLoading] = useState(true);
  const [notice, setNotice] = useState<{ kind: "input" | "output"; name: string } | null>(null);
  const selectedRef = useRef(selectedAudioDevices);
  selectedRef.current = selectedAudioDevices;

  const refresh = useCallback(async () => {
    setLoading(true);
    const [ins, outs] = await Promise.allSettled([loadInputs(), loadOutputs()]);
    const inList = ins.status === "fulfilled" ? ins.value : [];
    const outList = outs.status === "fulfilled" ? outs.value : [];
    if (ins.status === "rejected") console.error("Failed to load microphones:", ins.reason);
    if (outs.status === "rejected") console.error("Failed to load output devices:", outs.reason);
    setInputs(inList);
    setOutputs(outList);
    const current = selectedRef.current;
    const next = {
      input: ins.status === "fulfilled" ? reconcileDevice(current.input, inList) : current.input,
      output: outs.status === "fulfilled" ? reconcileDevice(current.output, outList) : current.output,
    };
    if (next.input !== current.input || next.output !== current.output) setSelectedAudioDevices(next);
    setLoading(false);
  }, [loadInputs, loadOutputs, setSelectedAudioDevices]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => setNotice(null), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);

  const choose = (kind: "input" | "output", list: DeviceOption[], id: string) => {
    const device = list.find((d) => d.id === id);
    const picked = { id, name: device?.name ?? "" };
    setSelectedAudioDevices({ ...selectedRef.current, [kind]: picked });
    setNotice({ kind, name: device?.name ?? "" });
  };

  const selector = (kind: "input" | "output") => {
    const list = kind === "input" ? inputs : outputs;
    const selected = selectedAudioDevices[kind];
    const device = list.find((d) => d.id === selected.id);
    const labels =
      kind === "input"
        ? {
            loading: t.loadingMicrophones,
            none: t.noMicrophones,
            pick: t.selectMicrophone,
            refresh: t.refreshMicrophones,
          }
        : { loading: t.loadingOutputs, none: t.noOutputs, pick: t.selectOutput, refresh: t.refreshOutputs };
    const shown = loading
      ? labels.loading
      : list.length === 0
        ? labels.none
        : device
          ? `${device.name}${device.is_default ? t.defaultSuffix : ""}`
          : labels.pick;
    return (
      <div className="pellaro-row">
        <SelectField
          value={device?.id}
          label={kind === "input" ? t.microphoneTitle : t.systemAudioTitle}
          disabled={loading || list.length === 0}
          shown={<span data-testid={`${kind}-device`}>{shown}</span>}
          options={list.map((d) => ({ value: d.id, label: `${d.name}${d.is_default ? t.defaultSuffix : ""}` }))}
          onChange={(id) => choose(kind, list, id)}
        />
        <button
          type="button"
          className="pellaro-icon-button"
          aria-label={labels.refresh}
          onClick={() => void refresh()}
        >
          <RefreshCw size={14} aria-hidden />
        </button>
      </div>
    );
  };

  const help = (kind: "input" | "output") => {
    const list = kind === "input" ? inputs : outputs;
    if (loading || list.length > 0) return null;
    return (
      <div className="pellaro-notice">
        <p>{kind === "input" ? t.microphonePermissionTitle : t.outputPermissionTitle}</p>
        <p className="pellaro-muted">{kind === "input" ? t.microphonePermissionHelp : t.outputPermissionHelp}</p>
      </div>
    );
  };

  const changed = (kind: "input" | "output") =>
    notice?.kind === kind && (
      <p className="pellaro-success" role="status">
        {kind === "input" ? t.microphoneChanged : t.outputChanged} {t.using} {notice.name || t.unknownDevice}
      </p>
    );

  return (
    <>
      <SettingRow title={t.microphoneTitle} description={t.microphoneDescription}>
        {selector("input")}
      </SettingRow>
      {help("input")}
      {changed("input")}
      <SettingRow title={t.systemAudioTitle} description={t.systemAudioDescription}>
        {selector("output")}
      </SettingRow>
      {help("output")}
      {changed("output")}
    </>
  );
}
