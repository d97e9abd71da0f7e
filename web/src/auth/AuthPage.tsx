import { useEffect, useState, type FormEvent } from "react";
import { useLocation, useNavigate } from "react-router-dom";
import { resolveRedirectPath } from "./gates";
import { useAuth } from "./AuthStateProvider";
import { useAuthEntryFormController } from "./useAuthEntryController";
import { CompanyLogoIcon } from "../ui/CompanyLogoIcon";
import { copy } from "../copy/copy";

function FieldError({ message }: { message?: string }) {
  return message ? <p className="pellaro-field-error">{message}</p> : null;
}

export function Auth() {
  const auth = useAuth();
  const navigate = useNavigate();
  const location = useLocation();
  const [pageError, setPageError] = useState<string | null>(null);
  const goOn = () => navigate(resolveRedirectPath(location.state), { replace: true });
  const form = useAuthEntryFormController({ onAuthenticated: goOn });

  useEffect(() => {
    if (auth.isHydrated && auth.isAuthenticated) goOn();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [auth.isHydrated, auth.isAuthenticated]);

  const texts = form.mode === "login" ? copy.auth.login : copy.auth.register;
  const disabled = form.isSubmitting || auth.isRefreshing;

  const onSubmit = async (event: FormEvent) => {
    event.preventDefault();
    setPageError(null);
    try {
      if (form.mode === "login") await form.submitLoginForm();
      else await form.submitRegisterForm();
    } catch (error) {
      setPageError(error instanceof Error && error.message ? error.message : texts.failureFallback);
    }
  };

  // The account state's "Please sign in to continue." says why a stored session ended (it was
  // refused after a restart or a sign-out elsewhere): news for the sign-in form, not a fault of
  // the user's, so it is shown as a notice there and not beside the create-account form.
  const accountError = auth.error === copy.auth.errors.requireSignIn ? null : auth.error;
  const sessionEnded = form.mode === "login" && auth.error === copy.auth.errors.requireSignIn;
  const shownError = pageError ?? form.error?.message ?? accountError;
  const heading = form.mode === "login" ? copy.auth.page.heading : copy.auth.register.heading;

  return (
    <div className="pellaro-auth">
      <div className="pellaro-card pellaro-auth-card">
        <CompanyLogoIcon className="pellaro-auth-logo" />
        <h1>{heading}</h1>
        <p className="pellaro-muted">{copy.auth.page.description}</p>
        {form.pendingEmail !== null && <div className="pellaro-notice">{copy.auth.register.pendingSuccess}</div>}
        <div className="pellaro-tabs" role="tablist">
          {(["login", "register"] as const).map((mode) => (
            <button
              key={mode}
              type="button"
              role="tab"
              aria-selected={form.mode === mode}
              onClick={() => {
                // what went wrong in one form is no news in the other
                form.setMode(mode);
                form.resetFeedback();
                setPageError(null);
              }}
            >
              {copy.auth[mode].tab}
            </button>
          ))}
        </div>
        <form onSubmit={onSubmit} noValidate>
          {form.mode === "login" ? (
            <>
              <input
                type="email"
                aria-label={copy.auth.login.emailPlaceholder}
                placeholder={copy.auth.login.emailPlaceholder}
                value={form.loginValues.email}
                onChange={(e) => form.setLoginField("email", e.target.value)}
              />
              <FieldError message={form.loginErrors.email} />
              <input
                type="password"
                aria-label={copy.auth.login.passwordPlaceholder}
                placeholder={copy.auth.login.passwordPlaceholder}
                value={form.loginValues.password}
                onChange={(e) => form.setLoginField("password", e.target.value)}
              />
              <FieldError message={form.loginErrors.password} />
            </>
          ) : (
            <>
              <input
                aria-label={copy.auth.register.namePlaceholder}
                placeholder={copy.auth.register.namePlaceholder}
                value={form.registerValues.name}
                onChange={(e) => form.setRegisterField("name", e.target.value)}
              />
              <FieldError message={form.registerErrors.name} />
              <input
                type="email"
                aria-label={copy.auth.register.emailPlaceholder}
                placeholder={copy.auth.register.emailPlaceholder}
                value={form.registerValues.email}
                onChange={(e) => form.setRegisterField("email", e.target.value)}
              />
              <FieldError message={form.registerErrors.email} />
              <input
                type="password"
                aria-label={copy.auth.register.passwordPlaceholder}
                placeholder={copy.auth.register.passwordPlaceholder}
                value={form.registerValues.password}
                onChange={(e) => form.setRegisterField("password", e.target.value)}
              />
              <FieldError message={form.registerErrors.password} />
              <label className="pellaro-field-label" htmlFor="pellaro-confirm-password">
                {copy.auth.fields.confirmPasswordLabel}
              </label>
              <input
                id="pellaro-confirm-password"
                type="password"
                placeholder={copy.auth.register.confirmPasswordPlaceholder}
                value={form.registerValues.confirmPassword}
                onChange={(e) => form.setRegisterField("confirmPassword", e.target.value)}
              />
              <FieldError message={form.registerErrors.confirmPassword} />
            </>
          )}
          <button type="submit" className="pellaro-primary-button" disabled={disabled}>
            {form.isSubmitting ? texts.submitPending : texts.submitIdle}
          </button>
        </form>
        {shownError ? (
          <div className="pellaro-error-box" role="alert">
            {shownError}
          </div>
        ) : (
          sessionEnded && (
            <div className="pellaro-info-box" role="status">
              {copy.auth.errors.requireSignIn}
            </div>
          )
        )}
      </div>
    </div>
  );
}
