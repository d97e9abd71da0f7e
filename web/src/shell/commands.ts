// Typed wrappers for the application's own commands.
import { invoke } from "./bridge";

// --- reference documents: one file per document in the references folder

export interface ReferenceMaterializedFile {
  fileName: string;
  extension: string;
  sizeBytes: number;
  modifiedAt: number | null;
}

export interface ReferenceDuplicateFileGroup {
  fileNames: string[];
  sizeBytes: number;
}

export interface ReferenceSnapshot {
  files: ReferenceMaterializedFile[];
  duplicateFileGroups: ReferenceDuplicateFileGroup[];
}

export const referenceCommands = {
  getReferencesDir: () => invoke<string>("get_references_dir"),
  readReferenceFile: (documentId: string, rawFormat: string) =>
    invoke<string | null>("read_reference_file", { documentId, rawFormat }),
  writeReferenceFile: (documentId: string, content: string, rawFormat: string) =>
    invoke<null>("write_reference_file", { documentId, content, rawFormat }),
  removeReferenceFile: (documentId: string) => invoke<null>("remove_reference_file", { documentId }),
  getReferencesSnapshot: () => invoke<ReferenceSnapshot>("get_references_snapshot"),
  repairReferencesIndex: () => invoke<string[]>("repair_references_index"),
};
