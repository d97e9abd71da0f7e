export { copy } from "./copy";
export type { Copy } from "./copy";
export { authCopy } from "./authCopy";
export type { AuthFormCopy } from "./authCopy";
