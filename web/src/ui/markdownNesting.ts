// Caps how deeply an answer's Markdown nests before it is parsed. Answers are model output that
// anyone's speech or documents can steer; thousands of nested quotes, lists, emphasis runs or
// brackets make the parser and the rendered tree grow without bound (the page ran out of memory
// on 20,000 ">"). Beyond MAX_NESTING the extra levels are dropped (quote and list markers) or
// shown as the characters they are (emphasis and bracket runs); the text itself stays.
// Fenced code is left exactly as written.
//
// Brackets cost the parser time by their number, not only their depth: every "]" looks back for
// its opener (and escaping them did not help once links' addresses followed), so thousands of
// them in one block took minutes. A block with more than MAX_BRACKETS is shown as plain text.
//
// So is a block with a line longer than MAX_LINE_CHARS outside code: the parser's cost grows with
// the square of one paragraph's inline marks (a 128 kB line of words and emphasis took seconds, a
// megabyte minutes), and the block splitter ends blocks only between lines.

export const MAX_NESTING = 16;
/** Leading white space beyond this many columns is cut to it (nested lists by indentation). */
export const MAX_INDENT_COLUMNS = 4 * MAX_NESTING;
export const MAX_BRACKETS = 1024;
export const MAX_LINE_CHARS = 16 * 1024;

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
// One container marker at the start of a line: a quote marker, or a list item marker followed by
// white space, each with the white space before it.
const CONTAINER_MARKER = /^[ \t]*(?:>|(?:[-*+]|\d{1,9}[.)])(?=[ \t]))[ \t]?/;
// Runs of emphasis, strike-through or bracket characters longer than the cap.
const LONG_RUN = new RegExp(`([*_~\\[\\]])\\1{${MAX_NESTING},}`, "g");

const UNESCAPED_BRACKET = /(?<!\\)[[\]]/g;

const countBrackets = (line: string) => line.match(UNESCAPED_BRACKET)?.length ?? 0;

function columns(space: string): number {
  let width = 0;
  for (const c of space) width = c === "\t" ? width + 4 - (width % 4) : width + 1;
  return width;
}

function flattenLine(line: string): string {
  let rest = line;
  let kept = "";
  let markers = 0;
  for (let m = CONTAINER_MARKER.exec(rest); m; m = CONTAINER_MARKER.exec(rest)) {
    if (markers < MAX_NESTING) kept += m[0];
    markers++;
    rest = rest.slice(m[0].length);
  }
  if (markers > MAX_NESTING) rest = rest.replace(/^[ \t]+/, "");
  let out = kept + rest;
  const indent = /^[ \t]*/.exec(out)![0];
  if (indent.length > 0 && columns(indent) > MAX_INDENT_COLUMNS)
    out = " ".repeat(MAX_INDENT_COLUMNS) + out.slice(indent.length);
  // A long run is escaped character by character: every one is then literal text and opens nothing.
  return out.replace(LONG_RUN, (run) => run.replace(/./g, "\\$&"));
}

/**
 * The text with nesting beyond MAX_NESTING flattened (unchanged when nothing nests that deep), or
 * null when it is to be shown as plain text.
 */
export function flattenDeepNesting(text: string): string | null {
  const lines = text.split("\n");
  let fence: string | null = null;
  let changed = false;
  let brackets = 0;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (fence !== null) {
      const close = FENCE.exec(line);
      if (close && close[1][0] === fence[0] && close[1].length >= fence.length && line.trim() === close[1])
        fence = null;
      continue;
    }
    const open = FENCE.exec(line);
    if (open) {
      fence = open[1];
      continue;
    }
    if (line.length > MAX_LINE_CHARS) return null;
    const flat = flattenLine(line);
    if (flat !== line) {
      lines[i] = flat;
      changed = true;
    }
    brackets += countBrackets(flat);
  }
  if (brackets > MAX_BRACKETS) return null;
  return changed ? lines.join("\n") : text;
}

/** Depth of the parsed tree below which every node is kept as it is. */
export const MAX_TREE_DEPTH = 4 * MAX_NESTING;

interface TreeNode {
  type: string;
  value?: unknown;
  children?: TreeNode[];
}

/** Every text value under `node`, in order (without recursion: the subtree may be deep). */
function plainText(node: TreeNode): string {
  let out = "";
  const stack: TreeNode[] = [node];
  while (stack.length > 0) {
    const next = stack.pop()!;
    if (typeof next.value === "string") out += next.value;
    if (next.children) for (let i = next.children.length - 1; i >= 0; i--) stack.push(next.children[i]);
  }
  return out;
}

/**
 * The last line of defence, for nesting the text pass does not see (mixed constructs): any node
 * deeper than MAX_TREE_DEPTH in the parsed tree becomes its plain text.
 */
export function remarkCapDepth() {
  return (tree: TreeNode) => {
    const stack: [TreeNode, number][] = [[tree, 0]];
    while (stack.length > 0) {
      const [node, level] = stack.pop()!;
      const children = node.children;
      if (!children) continue;
      for (let i = 0; i < children.length; i++) {
        const child = children[i];
        if (level + 1 >= MAX_TREE_DEPTH && child.children) children[i] = { type: "text", value: plainText(child) };
        else stack.push([child, level + 1]);
      }
    }
  };
}
