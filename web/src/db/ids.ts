export const CONVERSATION_ID_RANDOM_LENGTH = 9;
export const MESSAGE_ID_OFFSET = 1;
export const CONVERSATION_SAVE_DEBOUNCE_MS = 500;
export const DOWNLOAD_SUCCESS_DISPLAY_MS = 1000;

export type ConversationKind = "chat" | "sysaudio";

export function generateConversationId(kind: ConversationKind = "chat", now = Date.now()): string {
  const prefix = kind === "sysaudio" ? "sysaudio_conv" : "conv";
  const random = Math.random()
    .toString(36)
    .substring(2, 2 + CONVERSATION_ID_RANDOM_LENGTH);
  return `${prefix}_${now}_${random}`;
}

export function generateMessageId(role: string, time = Date.now()): string {
  return `msg_${time}_${role}`;
}
