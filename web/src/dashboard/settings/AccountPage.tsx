// "/settings/account": who is signed in, the display name, and sign-out.
import { useEffect, useState, type FormEvent } from "react";
import { useNavigate } from "react-router-dom";
import { LogOut } from "lucide-react";
import { desktopApiClient } from "../../api/client";
import { useAuth } from "../../auth/AuthStateProvider";
import { getCurrentAccessToken } from "../../auth/token";
import { copy } from "../../copy/copy";
import { PageLayout } from "../../ui/PageLayout";

const t = copy.settings.account;

export function SettingsAccount() {
  const auth = useAuth();
  const navigate = useNavigate();
  const current = auth.profile?.display_name ?? "";
  const [name, setName] = useState(current);
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);
  // The profile may arrive after the page opened (or change after a save): show its name.
  useEffect(() => setName(current), [current]);

  const shownName = auth.profile?.display_name || auth.identity?.name || t.signedInUser;
  const shownEmail = auth.profile?.email || auth.identity?.email || t.noEmail;
  const canSave = name.trim() !== current && !saving && !auth.isRefreshing;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!canSave) return;
    const trimmed = name.trim();
    if (trimmed === "") setName("");
    setSaving(true);
    setMessage(null);
    try {
      const token = await getCurrentAccessToken();
      const result = await desktopApiClient.users.updateProfile(token ?? "", trimmed === "" ? null : trimmed);
      if (result.error || result.status !== 200) throw new Error(String(result.status));
      setMessage({ ok: true, text: t.profileSaved });
      await auth.refresh();
    } catch (error) {
      console.error("Failed to update display name:", error);
      setMessage({ ok: false, text: t.profileSaveFailed });
    } finally {
      setSaving(false);
    }
  };

  const signOut = async () => {
    await auth.signOut();
    navigate("/auth", { replace: true });
  };

  return (
    <PageLayout title={t.title} description={t.description}>
      {auth.error && (
        <div className="pellaro-error-box" role="alert">
          <p>{auth.error}</p>
          <button type="button" disabled={auth.isRefreshing} onClick={() => void auth.refresh()}>
            {auth.isRefreshing ? t.retrying : copy.common.states.retry}
          </button>
        </div>
      )}
      <section className="pellaro-card">
        <h2>{t.identity}</h2>
        <p className="pellaro-muted">{t.identityDescription}</p>
        <p data-testid="account-name">{shownName}</p>
        <p className="pellaro-muted">{shownEmail}</p>
        <button type="button" disabled={auth.isRefreshing || saving} onClick={() => void signOut()}>
          <LogOut size={14} aria-hidden /> {auth.isRefreshing ? t.working : copy.common.actions.signOut}
        </button>
      </section>
      <form className="pellaro-card pellaro-form" onSubmit={(e) => void submit(e)}>
        <h2>{t.profile}</h2>
        <p className="pellaro-muted">{t.profileDescription}</p>
        <label>
          {t.displayNameLabel}
          <input
            value={name}
            placeholder={t.displayNamePlaceholder}
            onChange={(e) => {
              setName(e.target.value);
              setMessage(null);
            }}
          />
        </label>
        <p className="pellaro-muted">
          {t.displayNameHelper} {t.clearNameHint}
        </p>
        {message && (
          <p className={message.ok ? "pellaro-success" : "pellaro-field-error"} role="status">
            {message.text}
          </p>
        )}
        <button type="submit" className="pellaro-primary-button" disabled={!canSave}>
          {saving ? t.savingProfile : t.saveProfile}
        </button>
      </form>
    </PageLayout>
  );
}
