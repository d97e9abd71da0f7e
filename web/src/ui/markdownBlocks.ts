// Splits Markdown into top-level blocks so a streamed answer re-renders only its last block:
// the blocks before it are unchanged text and keep their rendered output.
//
// A block ends at a blank line outside fenced code and display math, unless the next line is
// indented (a list item's continuation or indented code stays with what it belongs to).

const FENCE = /^ {0,3}(`{3,}|~{3,})/;

export function splitMarkdownBlocks(text: string): string[] {
  const lines = text.split("\n");
  const blocks: string[] = [];
  let current: string[] = [];
  let fence: string | null = null;
  let inMath = false;

  const flush = () => {
    if (current.length > 0) blocks.push(current.join("\n"));
    current = [];
  };

  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (fence !== null) {
      current.push(line);
      const close = FENCE.exec(line);
      if (close && close[1][0] === fence[0] && close[1].length >= fence.length && line.trim() === close[1])
        fence = null;
      continue;
    }
    const open = FENCE.exec(line);
    if (open && !inMath) {
      fence = open[1];
      current.push(line);
      continue;
    }
    const trimmed = line.trim();
    if (trimmed.startsWith("$$")) {
      // "$$x$$" on one line opens and closes; a lone "$$" toggles.
      const rest = trimmed.slice(2);
      if (inMath) inMath = false;
      else if (!rest.includes("$$")) inMath = true;
      current.push(line);
      continue;
    }
    if (inMath && trimmed.endsWith("$$")) {
      inMath = false;
      current.push(line);
      continue;
    }
    if (trimmed === "" && !inMath) {
      const next = lines[i + 1];
      if (next !== undefined && /^( {2,}|\t)\S/.test(next)) {
        current.push(line);
        continue;
      }
      flush();
      continue;
    }
    current.push(line);
  }
  flush();
  return blocks;
}
