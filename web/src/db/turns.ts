import { MESSAGE_ID_OFFSET, generateMessageId } from "./ids";
import type { Conversation, Message } from "./types";

export function generateConversationTitle(question: string): string {
  return question.trim();
}

export function buildConversationTurn(
  userMessage: string,
  assistantResponse: string,
  timestamp = Date.now(),
): [Message, Message] {
  const answerTime = timestamp + MESSAGE_ID_OFFSET;
  return [
    { id: generateMessageId("user", timestamp), role: "user", content: userMessage, timestamp },
    {
      id: generateMessageId("assistant", answerTime),
      role: "assistant",
      content: assistantResponse,
      timestamp: answerTime,
    },
  ];
}

export function appendConversationTurn(
  conversation: Conversation,
  userMessage: string,
  assistantResponse: string,
  timestamp = Date.now(),
): Conversation {
  return {
    ...conversation,
    messages: [...conversation.messages, ...buildConversationTurn(userMessage, assistantResponse, timestamp)],
    createdAt: conversation.createdAt || timestamp,
    updatedAt: timestamp,
    title: conversation.title || generateConversationTitle(userMessage),
  };
}
