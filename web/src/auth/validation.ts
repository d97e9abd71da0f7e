import type { LoginCredentials, RegisterValues } from "./authFlowMachine";

export type FieldErrors<T> = Partial<Record<keyof T, string>>;

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

function emailProblem(email: string): string | undefined {
  return EMAIL.test(email) ? undefined : "Invalid email address";
}

function minProblem(value: string, min: number, label: string): string | undefined {
  if (value.length >= min) return undefined;
  return min === 1 ? `${label} is required` : `${label} must be at least ${min} characters`;
}

export function validateLogin(values: LoginCredentials): FieldErrors<LoginCredentials> {
  const errors: FieldErrors<LoginCredentials> = {};
  const email = emailProblem(values.email);
  if (email) errors.email = email;
  const password = minProblem(values.password, 8, "Password");
  if (password) errors.password = password;
  return errors;
}

export function validateRegister(values: RegisterValues): FieldErrors<RegisterValues> {
  const errors: FieldErrors<RegisterValues> = {};
  const name = minProblem(values.name, 1, "Name");
  if (name) errors.name = name;
  const email = emailProblem(values.email);
  if (email) errors.email = email;
  const password = minProblem(values.password, 8, "Password");
  if (password) errors.password = password;
  const confirm =
    minProblem(values.confirmPassword, 8, "Password") ??
    (values.confirmPassword !== values.password ? "Passwords don't match" : undefined);
  if (confirm) errors.confirmPassword = confirm;
  return errors;
}

export const firstError = (errors: Record<string, string | undefined>): string | undefined =>
  Object.values(errors).find((m) => m);
