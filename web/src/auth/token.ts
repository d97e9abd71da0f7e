import { copy } from "../copy/copy";
import { getHostedClient } from "./hostedClient";

export async function getCurrentAccessToken(): Promise<string | null> {
  const { data } = await getHostedClient().auth.getSession();
  return data.session?.access_token ?? null;
}

export async function requireCurrentAccessToken(): Promise<string> {
  const token = await getCurrentAccessToken();
  if (!token) throw new Error(copy.auth.errors.requireSignIn);
  return token;
}
