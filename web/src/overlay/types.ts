// What the bar's views take from the question flow and from listen mode.
import type { KeyboardEvent, ClipboardEvent, ChangeEvent, RefObject } from "react";
import type { Message } from "../db/types";
import type { AnswerLaneState } from "../answer/lanes";
import type { AnswerPipelineMode } from "../settings/pipeline";
import type { Attachment } from "./attachments";
import type { HeightRequest } from "./windowSizing";

export type { Attachment } from "./attachments";
export type { AnswerLaneState, LaneStatus } from "../answer/lanes";
export type { AnswerPipelineMode } from "../settings/pipeline";

/** Listen mode's lane state: the pipeline mode plus the answer lane state. */
export interface LocalAnswerPipelineState extends AnswerLaneState {
  mode: AnswerPipelineMode;
}

/** The fields of the overlay question flow that the field and its drawer use. */
export interface InputFlow {
  isPopoverOpen: boolean;
  isLoading: boolean;
  digestStatus: string | null;
  reset: () => void;
  input: string;
  setInput: (value: string) => void;
  handleKeyPress: (event: KeyboardEvent<HTMLInputElement | HTMLTextAreaElement>) => void;
  handlePaste: (event: ClipboardEvent<HTMLInputElement | HTMLTextAreaElement>) => void;
  currentConversationId: string | null;
  conversationHistory: Message[];
  startNewConversation: () => void;
  messageHistoryOpen: boolean;
  setMessageHistoryOpen: (open: boolean) => void;
  error: string | null;
  response: string;
  /** the question the shown answer is for */
  askedQuestion: string;
  cancel: () => void;
  scrollAreaRef: RefObject<HTMLDivElement | null>;
  inputRef: RefObject<HTMLInputElement | null>;
  keepEngaged: boolean;
  setKeepEngaged: (on: boolean) => void;
  resizeWindow: (value: HeightRequest) => Promise<void> | void;
  lastTurnImages: string[];
  lastTurnAttachmentDigest: string | null;
}

export interface FilesFlow {
  attachedFiles: Attachment[];
  handleFileSelect: (event: ChangeEvent<HTMLInputElement>) => void;
  removeFile: (id: string) => void;
  onRemoveAllFiles: () => void;
  isLoading: boolean;
  isFilesPopoverOpen: boolean;
  setIsFilesPopoverOpen: (open: boolean) => void;
}
