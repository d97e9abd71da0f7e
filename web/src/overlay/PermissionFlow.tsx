// The system-audio permission steps shown in the voice drawer: check, ask the system to open its
// privacy settings, then poll once a second (20 times) until access is granted.
import { Check, Loader2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { copy } from "../copy/copy";
import { audioCommands } from "../shell/commands";

const t = copy.app.speech.permission;

export const PERMISSION_POLL_INTERVAL_MS = 1000;
export const PERMISSION_POLL_ATTEMPTS = 20;
export const PERMISSION_GRANTED_DELAY_MS = 500;

export type PermissionState = "checking" | "granted" | "requesting" | "denied";

export interface PermissionFlowProps {
  onPermissionGranted: () => void;
  onPermissionDenied: () => void;
}

export function PermissionFlow({ onPermissionGranted, onPermissionDenied }: PermissionFlowProps) {
  const [state, setState] = useState<PermissionState>("checking");
  const [attempt, setAttempt] = useState(0);
  const [showSteps, setShowSteps] = useState(false);
  const callbacks = useRef({ onPermissionGranted, onPermissionDenied });
  callbacks.current = { onPermissionGranted, onPermissionDenied };
  const mounted = useRef(true);
  const pollTimer = useRef<ReturnType<typeof setInterval> | null>(null);
  const grantTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // "granted" is final: later checks, polls or failures change nothing and call nothing.
  const granted = useRef(false);

  const stopPolling = () => {
    if (pollTimer.current) clearInterval(pollTimer.current);
    pollTimer.current = null;
  };

  const grant = useCallback(() => {
    if (granted.current || !mounted.current) return;
    granted.current = true;
    stopPolling();
    setState("granted");
    grantTimer.current = setTimeout(() => {
      grantTimer.current = null;
      if (mounted.current) callbacks.current.onPermissionGranted();
    }, PERMISSION_GRANTED_DELAY_MS);
  }, []);

  const deny = useCallback(() => {
    if (granted.current || !mounted.current) return;
    setState("denied");
    callbacks.current.onPermissionDenied();
  }, []);

  const check = useCallback(async () => {
    if (granted.current) return;
    setState("checking");
    let ok = false;
    try {
      ok = await audioCommands.checkSystemAudioAccess();
    } catch (error) {
      console.error("Permission check failed:", error);
    }
    if (ok) grant();
    else if (!pollTimer.current) deny();
    // while polling, a failed "Check Now" leaves the flow waiting for the next poll
    else if (!granted.current && mounted.current) setState("requesting");
  }, [grant, deny]);

  const request = useCallback(async () => {
    setState("requesting");
    setAttempt(0);
    try {
      await audioCommands.requestSystemAudioAccess();
    } catch (error) {
      console.error("Permission request failed:", error);
      deny();
      return;
    }
    if (!mounted.current || granted.current) return;
    let attempts = 0;
    stopPolling();
    pollTimer.current = setInterval(() => {
      attempts += 1;
      setAttempt(attempts);
      const last = attempts >= PERMISSION_POLL_ATTEMPTS;
      if (last) stopPolling();
      audioCommands
        .checkSystemAudioAccess()
        .then((ok) => {
          if (ok) grant();
          else if (last) deny();
        })
        .catch((error) => {
          console.error("Permission poll failed:", error);
          if (last) deny();
        });
    }, PERMISSION_POLL_INTERVAL_MS);
  }, [grant, deny]);

  useEffect(() => {
    mounted.current = true;
    void check();
    return () => {
      mounted.current = false;
      stopPolling();
      if (grantTimer.current) clearTimeout(grantTimer.current);
      grantTimer.current = null;
    };
  }, [check]);

  const view = {
    checking: { title: t.checkingTitle, description: t.checkingDescription, look: "blue" },
    granted: { title: t.grantedTitle, description: t.grantedDescription, look: "green" },
    requesting: { title: t.requestingTitle, description: t.requestingDescription(attempt), look: "orange" },
    denied: { title: t.deniedTitle, description: t.deniedDescription, look: "muted" },
  }[state];

  return (
    <div className="pellaro-permission" data-look={view.look} data-state={state}>
      <div className="pellaro-row">
        {(state === "checking" || state === "requesting") && (
          <Loader2 className="pellaro-spinner" size={14} aria-hidden />
        )}
        {state === "granted" && <Check size={14} aria-hidden />}
        <strong>{view.title}</strong>
      </div>
      <div className="pellaro-muted">{view.description}</div>
      {state === "denied" && (
        <div className="pellaro-row">
          <button type="button" className="pellaro-text-button" onClick={() => void request()}>
            {t.grantPermission}
          </button>
          <button type="button" className="pellaro-text-button" onClick={() => setShowSteps((v) => !v)}>
            {t.manualSetup}
          </button>
        </div>
      )}
      {state === "requesting" && (
        <button type="button" className="pellaro-text-button" onClick={() => void check()}>
          {t.checkNow}
        </button>
      )}
      {state === "denied" && showSteps && (
        <ol>
          <li>{t.openSettings}</li>
          <li>{t.goToPrivacy}</li>
          <li>{t.selectRecording}</li>
          <li>{t.enablePellaro}</li>
        </ol>
      )}
    </div>
  );
}
