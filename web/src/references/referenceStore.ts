// Stand-in until the reference store lands (replaced by its version on merge).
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
