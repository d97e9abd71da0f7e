// Hook for the shared reference store built at start-up. The store itself arrives with the
// reference-documents work; until it registers a builder, start-up has nothing to build.
type Builder = () => Promise<void>;

let builder: Builder | null = null;

export function registerReferenceStoreBuilder(fn: Builder | null): void {
  builder = fn;
}

export async function initializeSharedReferenceStore(): Promise<void> {
  if (builder) await builder();
}

// Stand-in search interface until the reference store lands (replaced by its version on merge).
export interface ReferenceExcerpt {
  excerptId: string;
  documentId: string;
  title: string;
  content: string;
  score: number;
  sourceType: string;
}

export interface ContextReferenceStore {
  search(query: string, userScopeId: string, limit: number): Promise<ReferenceExcerpt[]>;
}

export async function resolveContextReferenceStore(): Promise<ContextReferenceStore | null> {
  return null;
}
