// Splits Markdown into top-level blocks so a streamed answer re-renders only its last block:
// the blocks before it are unchanged text and keep their rendered output.
//
// A block ends at a blank line outside fenced code and display math, unless the next line is
// indented (a list item's continuation or indented code stays with what it belongs to).
//
// Whether a block has ended depends only on the lines up to the first character of the next
// block, and text only grows at its end, so every block but the last is final: a new chunk is
// split from the start of the last block on (`appendMarkdownBlocks`), never from the top.
//
// A block is also ended, once it holds MAX_BLOCK_CHARS, before a line that can start a block of
// its own (`cuttable`): the parser's cost grows faster than a paragraph's length (a 1 MB paragraph
// of short lines took minutes), and a streamed open block is parsed again with every chunk, so
// no block handed to it may grow without bound. A long paragraph or list then shows as several.
//
// Reference-style links and footnotes ("[docs][1]", "[^1]") name a definition that may sit in
// another block; each block is rendered with the definitions it uses appended
// (`blocksWithDefinitions`), so the split does not change what the reference shows.

const FENCE = /^ {0,3}(`{3,}|~{3,})/;

/** A block holding this many characters ends before the next line that can start one. */
export const MAX_BLOCK_CHARS = 16 * 1024;

// Not before an indented line (a list item's content, indented code), a table row (the rows
// after the cut would lose their header) or a setext underline (it belongs to the lines above).
const cuttable = (line: string) => /^[^\s|]/.test(line) && !line.includes("|") && !/^(?:=+|-+)[ \t]*$/.test(line);

export interface MarkdownBlock {
  /** Offset of the block's first character in the whole text: a stable key. */
  start: number;
  text: string;
  /** Definitions the block holds, by normalised label, each with its own text. */
  definitions: Map<string, string>;
  /** Labels the block refers to in brackets (a superset of its references). */
  labels: string[];
}

/** Splits `text` from offset `from` (a block start) on; the offsets are those of the whole text. */
function splitFrom(text: string, from: number): MarkdownBlock[] {
  const blocks: MarkdownBlock[] = [];
  let start = -1;
  let end = from;
  let fence: string | null = null;
  let inMath = false;

  const take = (at: number) => {
    if (start < 0) start = at;
  };
  const flush = () => {
    if (start >= 0) blocks.push(makeBlock(start, text.slice(start, end)));
    start = -1;
  };

  let at = from;
  while (at <= text.length) {
    let nl = text.indexOf("\n", at);
    if (nl < 0) nl = text.length;
    const line = text.slice(at, nl);
    const lineEnd = nl;
    const nextAt = nl + 1;
    const step = () => {
      take(at);
      end = lineEnd;
    };
    if (fence !== null) {
      step();
      const close = FENCE.exec(line);
      if (close && close[1][0] === fence[0] && close[1].length >= fence.length && line.trim() === close[1])
        fence = null;
    } else if (FENCE.test(line) && !inMath) {
      fence = FENCE.exec(line)![1];
      step();
    } else {
      const trimmed = line.trim();
      if (trimmed.startsWith("$$")) {
        // "$$x$$" on one line opens and closes; a lone "$$" toggles.
        const rest = trimmed.slice(2);
        if (inMath) inMath = false;
        else if (!rest.includes("$$")) inMath = true;
        step();
      } else if (inMath && trimmed.endsWith("$$")) {
        inMath = false;
        step();
      } else if (trimmed === "" && !inMath) {
        const next = nextAt <= text.length ? text.slice(nextAt, nextAt + 8) : undefined;
        if (start >= 0 && next !== undefined && /^( {2,}|\t)\S/.test(next)) end = lineEnd;
        else flush();
      } else {
        if (start >= 0 && at - start >= MAX_BLOCK_CHARS && !inMath && cuttable(line)) flush();
        step();
      }
    }
    at = nextAt;
  }
  flush();
  return blocks;
}

const DEFINITION = /^ {0,3}\[(\^?[^\]\n]+)\]:/;
const BRACKETED = /\[(\^?[^\]\n]+)\]/g;

const normalise = (label: string) => label.trim().replace(/\s+/g, " ").toLowerCase();

function makeBlock(start: number, text: string): MarkdownBlock {
  const definitions = new Map<string, string>();
  const labels = new Set<string>();
  // Code shows brackets as written: a fenced block neither defines nor refers.
  if (!FENCE.test(text)) {
    // A definition runs on until the next one (a footnote's continuation, a link's title); the
    // first definition of a label wins, as in the whole document.
    let label: string | null = null;
    let lines: string[] = [];
    const close = () => {
      if (label !== null && !definitions.has(label)) definitions.set(label, lines.join("\n"));
    };
    for (const line of text.split("\n")) {
      const def = DEFINITION.exec(line);
      if (def) {
        close();
        label = normalise(def[1]);
        lines = [line];
      } else if (label !== null) lines.push(line);
    }
    close();
    for (const m of text.matchAll(BRACKETED)) labels.add(normalise(m[1]));
  }
  return { start, text, definitions, labels: [...labels].filter((l) => !definitions.has(l)) };
}

/** The blocks of `text`. */
export function splitBlocks(text: string): MarkdownBlock[] {
  return splitFrom(text, 0);
}

/**
 * The blocks of `text`, given the blocks of an earlier text that `text` begins with: the earlier
 * blocks but the last are kept as they are (the same objects), the rest is split anew.
 */
export function appendMarkdownBlocks(previous: MarkdownBlock[], text: string): MarkdownBlock[] {
  if (previous.length === 0) return splitBlocks(text);
  const kept = previous.slice(0, -1);
  return kept.concat(splitFrom(text, previous[previous.length - 1].start));
}

export function splitMarkdownBlocks(text: string): string[] {
  return splitBlocks(text).map((b) => b.text);
}

/** Each block's text to render: the block with the definitions it uses from other blocks. */
export function blocksWithDefinitions(blocks: MarkdownBlock[]): string[] {
  const all = new Map<string, string>();
  for (const block of blocks) for (const [label, def] of block.definitions) if (!all.has(label)) all.set(label, def);
  return blocks.map((block) => {
    if (all.size === 0 || block.labels.length === 0) return block.text;
    const used = block.labels.flatMap((label) => all.get(label) ?? []);
    return used.length === 0 ? block.text : `${block.text}\n\n${used.join("\n\n")}`;
  });
}

// A table row's line starts with a pipe; the delimiter row is pipes, dashes, colons and spaces.
const PIPE_LINE = /^ {0,3}\|/;
const DELIMITER_ROW = /^ {0,3}\|?[ \t]*:?-+:?[ \t]*(\|[ \t]*:?-+:?[ \t]*)*\|?[ \t]*$/;

const cellCount = (row: string) =>
  row
    .trim()
    .replace(/^\|/, "")
    .replace(/(?<!\\)\|$/, "")
    .split(/(?<!\\)\|/).length;

/**
 * The open (last) block of a streamed answer as it is to be drawn: a table whose delimiter row
 * has not arrived would show as raw "| a | b |" text, so the block's trailing lines that start
 * with a pipe are held back until a delimiter row with as many cells as the row above it is
 * among them (the table then draws). A blank line closes the block, which then draws as it is.
 */
export function withoutOpenTableHeader(text: string): string {
  const lines = text.split("\n");
  let first = lines.length;
  while (first > 0 && PIPE_LINE.test(lines[first - 1])) first--;
  if (first === lines.length) return text;
  for (let i = first + 1; i < lines.length; i++)
    if (DELIMITER_ROW.test(lines[i]) && cellCount(lines[i]) === cellCount(lines[i - 1])) return text;
  return lines.slice(0, first).join("\n");
}
