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

// The message id is the table's primary key across every conversation, and the two windows save
// turns independently: two turns in one millisecond would share "msg_<ms>_<role>" and the second
// save would fail. A random tail keeps the readable prefix and makes such a clash negligible.
export const MESSAGE_ID_RANDOM_LENGTH = 8;

export function generateMessageId(role: string, time = Date.now()): string {
  let random = "";
  while (random.length < MESSAGE_ID_RANDOM_LENGTH) random += Math.random().toString(36).substring(2);
  return `msg_${time}_${role}_${random.substring(0, MESSAGE_ID_RANDOM_LENGTH)}`;
}
