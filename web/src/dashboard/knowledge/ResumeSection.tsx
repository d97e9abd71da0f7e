// The résumé profile: upload (file picker or drop), the processing states, the compact profile
// (shown only through the sanitising Markdown view) with edit, reprocess, replace and delete.
import { Disclosure } from "../../ui/Disclosure";
import { useRef, useState, type DragEvent } from "react";
import { FileText, Upload } from "lucide-react";
import { ALLOWED_EXTENSIONS, contextApi, validateFile, type ContextApi } from "../../api/context";
import { copy } from "../../copy/copy";
import { dashboardCopy } from "../../copy/dashboardCopy";
import { Markdown } from "../../ui/Markdown";
import { useResumeProfile } from "../useResumeProfile";
import { formatBytes, messageOf } from "./limits";

const t = dashboardCopy.resume;

type ResumeHook = ReturnType<typeof useResumeProfile>;

export function ResumeSection({ api = contextApi() }: { api?: ContextApi }) {
  return <ResumeView r={useResumeProfile(api)} />;
}

function ResumeView({ r }: { r: ResumeHook }) {
  const picker = useRef<HTMLInputElement>(null);
  const [chosen, setChosen] = useState<File | null>(null);
  const [fileError, setFileError] = useState<string | null>(null);
  // Failures of edit, reprocess and delete get their line too, like a failed upload.
  const [actionError, setActionError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [editing, setEditing] = useState<string | null>(null);

  const profile = r.profile;
  const errorLine = fileError ?? actionError ?? r.error;

  const upload = async (file: File) => {
    try {
      await r.uploadResume(file);
      setChosen(null);
    } catch {
      // the hook's error line says why
    }
  };

  const take = (file: File | undefined) => {
    if (!file) return;
    setActionError(null);
    const invalid = validateFile(file);
    setFileError(invalid);
    if (invalid) return;
    if (profile) void upload(file);
    else setChosen(file);
  };

  const act = async (action: () => Promise<void>, fallback: string, after?: () => void) => {
    setBusy(true);
    setActionError(null);
    try {
      await action();
      after?.();
    } catch (e) {
      setActionError(messageOf(e, fallback));
    } finally {
      setBusy(false);
    }
  };

  const input = (
    <input
      ref={picker}
      type="file"
      accept={ALLOWED_EXTENSIONS.join(",")}
      hidden
      data-testid="resume-file-input"
      onChange={(e) => {
        take(e.target.files?.[0]);
        e.target.value = "";
      }}
    />
  );
  const errorView = errorLine && (
    <p className="pellaro-field-error" role="alert">
      {errorLine}
    </p>
  );

  let body;
  if (r.isLoading) {
    body = <p className="pellaro-muted">{t.loading}</p>;
  } else if (profile && (profile.processingStatus === "pending" || profile.processingStatus === "parsed")) {
    body = (
      <p data-testid="resume-state">
        {t.processing} <span className="pellaro-muted">{profile.sourceFileName}</span>
      </p>
    );
  } else if (profile && profile.processingStatus === "compacted") {
    body = (
      <>
        <p data-testid="resume-state">
          <FileText size={14} aria-hidden /> {r.isUploading ? t.replacing : t.active}{" "}
          <span className="pellaro-muted">{profile.sourceFileName}</span>
        </p>
        <div className="pellaro-row pellaro-card-actions">
          <button type="button" disabled={busy} onClick={() => setEditing(profile.compactMarkdown)}>
            {t.edit}
          </button>
          <button type="button" disabled={busy} onClick={() => void act(r.reprocessResume, t.errors.reprocess)}>
            {t.reprocess}
          </button>
          <button type="button" disabled={busy || r.isUploading} onClick={() => picker.current?.click()}>
            {t.replace}
          </button>
          <button type="button" disabled={busy} onClick={() => void act(r.deleteResume, t.errors.remove)}>
            {t.remove}
          </button>
        </div>
        {errorView}
        {editing !== null ? (
          <div className="pellaro-form">
            <textarea
              rows={10}
              value={editing}
              placeholder={t.editPlaceholder}
              onChange={(e) => setEditing(e.target.value)}
            />
            <div className="pellaro-row">
              <button
                type="button"
                className="pellaro-primary-button"
                disabled={busy || editing.trim() === ""}
                onClick={() =>
                  void act(
                    () => r.updateCompactMarkdown(editing),
                    t.errors.update,
                    () => setEditing(null),
                  )
                }
              >
                {busy ? t.saving : t.save}
              </button>
              <button type="button" onClick={() => setEditing(null)}>
                {copy.common.states.cancel}
              </button>
            </div>
          </div>
        ) : (
          <Disclosure label={t.previewToggle}>
            <Markdown text={profile.compactMarkdown} />
          </Disclosure>
        )}
      </>
    );
  } else if (profile && profile.processingStatus === "failed") {
    body = (
      <>
        <p data-testid="resume-state">{t.failed}</p>
        {profile.processingError && <p className="pellaro-field-error">{profile.processingError}</p>}
        <div className="pellaro-row pellaro-card-actions">
          <button type="button" disabled={busy} onClick={() => void act(r.reprocessResume, t.errors.reprocess)}>
            {t.retry}
          </button>
          <button type="button" disabled={busy || r.isUploading} onClick={() => picker.current?.click()}>
            {t.replaceShort}
          </button>
        </div>
        {errorView}
      </>
    );
  } else {
    body = (
      <>
        <p className="pellaro-muted">{t.intro}</p>
        {errorView}
        {chosen ? (
          <div className="pellaro-row">
            <FileText size={14} aria-hidden />
            <span>{chosen.name}</span>
            <span className="pellaro-muted">{formatBytes(chosen.size)}</span>
            <button
              type="button"
              className="pellaro-primary-button"
              disabled={r.isUploading}
              onClick={() => void upload(chosen)}
            >
              {r.isUploading ? t.uploading : t.upload}
            </button>
            <button type="button" disabled={r.isUploading} onClick={() => setChosen(null)}>
              {copy.common.states.cancel}
            </button>
          </div>
        ) : (
          <div
            className="pellaro-drop-zone"
            role="button"
            tabIndex={0}
            data-testid="resume-drop-zone"
            onClick={() => picker.current?.click()}
            onKeyDown={(e) => {
              if (e.key === "Enter" || e.key === " ") {
                e.preventDefault();
                picker.current?.click();
              }
            }}
            onDragOver={(e: DragEvent) => e.preventDefault()}
            onDrop={(e: DragEvent) => {
              e.preventDefault();
              take(e.dataTransfer.files?.[0]);
            }}
          >
            <Upload size={18} aria-hidden />
            <p>{t.dropTitle}</p>
            <p className="pellaro-muted">{t.dropHint}</p>
            <span className="pellaro-secondary-button">{t.choose}</span>
          </div>
        )}
      </>
    );
  }

  return (
    <section className="pellaro-card pellaro-knowledge" aria-label={t.title}>
      <div className="pellaro-row">
        <h2>{t.title}</h2>
        <span className="pellaro-tag">{t.tag}</span>
      </div>
      {input}
      {body}
    </section>
  );
}
