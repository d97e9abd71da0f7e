import { copy } from "../copy/copy";
import type { Message } from "../db/types";
import { Markdown } from "../ui/Markdown";

const t = copy.app.completion;
const two = (n: number) => String(n).padStart(2, "0");

export function formatMessageTime(timestamp: number): string {
  const d = new Date(timestamp);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/** Messages of the current conversation, newest first. */
export function ThreadMessages({ messages }: { messages: Message[] }) {
  return (
    <ol className="pellaro-thread">
      {[...messages].reverse().map((message) => (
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
