export * from "./session";
export * from "./authFlowMachine";
export * from "./adapter";
export * from "./token";
export * from "./AuthSessionProvider";
export * from "./AuthStateProvider";
export * from "./useAuthEntryController";
export * from "./gates";
