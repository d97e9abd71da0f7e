// Sign-in texts: generic defaults of the sign-in forms, with Pellaro's texts laid over them.

export interface AuthFormCopy {
  heading: string;
  subheading: string;
  tab: string;
  namePlaceholder: string;
  emailPlaceholder: string;
  passwordPlaceholder: string;
  confirmPasswordPlaceholder: string;
  submitIdle: string;
  submitPending: string;
  failureFallback: string;
  pendingSuccess: string;
}

const sharedLogin: AuthFormCopy = {
  heading: "Welcome back",
  subheading: "Sign in to continue.",
  tab: "Sign In",
  namePlaceholder: "",
  emailPlaceholder: "Email",
  passwordPlaceholder: "Password",
  confirmPasswordPlaceholder: "",
  submitIdle: "Sign In",
  submitPending: "Signing in...",
  failureFallback: "Sign-in failed.",
  pendingSuccess: "",
};

const sharedRegister: AuthFormCopy = {
  heading: "Create an account",
  subheading: "Sign up to continue.",
  tab: "Create Account",
  namePlaceholder: "Name",
  emailPlaceholder: "Email",
  passwordPlaceholder: "Password",
  confirmPasswordPlaceholder: "Confirm password",
  submitIdle: "Create Account",
  submitPending: "Creating account...",
  failureFallback: "Registration failed.",
  pendingSuccess: "Check your email to confirm your account.",
};

const SUBHEADING = "Use your Pellaro account to sign in. Access is verified securely.";

export const authCopy = {
  login: {
    ...sharedLogin,
    heading: "Sign in",
    subheading: SUBHEADING,
    tab: "Sign In",
    emailPlaceholder: "Email",
    passwordPlaceholder: "Password",
    submitIdle: "Sign In",
    submitPending: "Signing in...",
    failureFallback: "Sign-in failed.",
  } satisfies AuthFormCopy,
  register: {
    ...sharedRegister,
    heading: "Create account",
    subheading: SUBHEADING,
    tab: "Create Account",
    namePlaceholder: "Name",
    emailPlaceholder: "Email",
    passwordPlaceholder: "Password",
    confirmPasswordPlaceholder: "••••••••",
    submitIdle: "Create Account",
    submitPending: "Creating account...",
    failureFallback: "Registration failed.",
    pendingSuccess:
      "Check your email for the next step. If this address is eligible, instructions will be sent shortly.",
  } satisfies AuthFormCopy,
};
