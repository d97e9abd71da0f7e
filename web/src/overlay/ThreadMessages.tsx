import { copy } from "../copy/copy";
import type { Message } from "../db/types";
import { Markdown } from "../ui/Markdown";

const t = copy.app.completion;
const two = (n: number) => String(n).padStart(2, "0");

export function formatMessageTime(timestamp: number): string {
  const d = new Date(timestamp);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/**
 * The messages newest exchange first, each exchange in the order it happened: a question stays
 * directly above its answer. An exchange starts at each user message; whatever precedes the
 * first one (a system note, an answer without its question) is an exchange of its own.
 */
export function newestExchangesFirst(messages: Message[]): Message[] {
  const exchanges: Message[][] = [];
  for (const message of messages) {
    const current = exchanges[exchanges.length - 1];
    if (!current || message.role === "user") exchanges.push([message]);
    else current.push(message);
  }
  return exchanges.reverse().flat();
}

/** Messages of the current conversation, newest exchange first. */
export function ThreadMessages({ messages }: { messages: Message[] }) {
  return (
    <ol className="pellaro-thread">
      {newestExchangesFirst(messages).map((message) => (
        <li key={message.id} className="pellaro-thread-item" data-role={message.role}>
          <div className="pellaro-label">
            <span>{formatMessageTime(message.timestamp)}</span>
            <span>{message.role === "user" ? t.you : t.assistant}</span>
          </div>
          <Markdown text={message.content} />
        </li>
      ))}
    </ol>
  );
}
