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
