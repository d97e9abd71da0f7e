import type { Conversation } from "./types";

export function conversationToMarkdown(c: Conversation): string {
  const when = (t: number) => new Date(t).toLocaleString();
  const header =
    `# ${c.title}\n\n` +
    `**Created:** ${when(c.createdAt)}\n` +
    `**Updated:** ${when(c.updatedAt)}\n` +
    `**Messages:** ${c.messages.length}\n\n---\n\n`;
  const body = c.messages.map((m) => `## ${m.role.toUpperCase()}: ${m.content}\n`).join("\n");
  return header + body;
}

/** "Q3 plan: costs/benefits!" -> "q3_plan__costs_b.md" */
export function conversationFileName(title: string): string {
  return `${title
    .replace(/[^a-zA-Z0-9]/g, "_")
    .toLowerCase()
    .slice(0, 16)}.md`;
}

export function offerDownload(text: string, fileName: string, type = "text/markdown"): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  document.body.appendChild(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(url);
}
