// The reference files on disk, through the shell's reference commands.
import { referenceCommands, type ReferenceSnapshot } from "../shell/commands";

export interface ReferenceFileManager {
  writeReferenceFile(documentId: string, content: string, rawFormat: string): Promise<void>;
  removeReferenceFile(documentId: string): Promise<void>;
  /** The file's text, or null when the document has no file. */
  readReferenceFile?(documentId: string, rawFormat: string): Promise<string | null>;
  /** Deletes the tool's index files; gives the names of what it removed. */
  repairReferenceIndex?(): Promise<string[]>;
  getReferenceSnapshot?(): Promise<ReferenceSnapshot>;
}

export const getReferencesDir = (): Promise<string> => referenceCommands.getReferencesDir();

export function createShellReferenceFileManager(): Required<ReferenceFileManager> {
  return {
    writeReferenceFile: async (documentId, content, rawFormat) => {
      await referenceCommands.writeReferenceFile(documentId, content, rawFormat);
    },
    removeReferenceFile: async (documentId) => {
      await referenceCommands.removeReferenceFile(documentId);
    },
    readReferenceFile: (documentId, rawFormat) => referenceCommands.readReferenceFile(documentId, rawFormat),
    repairReferenceIndex: () => referenceCommands.repairReferencesIndex(),
    getReferenceSnapshot: () => referenceCommands.getReferencesSnapshot(),
  };
}
