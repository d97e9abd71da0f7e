// The answer renderer. Answers are model output that other people's speech and reference
// documents can steer, so: no raw HTML (it is dropped, and what Markdown produces is
// sanitised), images only from data:/blob: addresses (a remote image would leak on load),
// and links open through the opener service instead of navigating the web view.
import "./markdown.css";
import type { Element, Root } from "hast";
import { toJsxRuntime } from "hast-util-to-jsx-runtime";
import {
  memo,
  useDeferredValue,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ComponentPropsWithoutRef,
  type ReactNode,
} from "react";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import ReactMarkdown, { type Components } from "react-markdown";
import rehypeSanitize, { defaultSchema } from "rehype-sanitize";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import { opener } from "../shell/services";
import { CopyButton } from "./CopyButton";
import { ErrorBoundary } from "./ErrorBoundary";
import {
  appendMarkdownBlocks,
  blocksWithDefinitions,
  splitBlocks,
  withoutOpenTableHeader,
  type MarkdownBlock as Block,
} from "./markdownBlocks";
import { flattenDeepNesting, remarkCapDepth } from "./markdownNesting";
import { useHighlighter, useMathPlugin } from "./markdownPlugins";
import { MARKDOWN_CONTROLS } from "./mermaidConfig";
import { MermaidDiagram } from "./MermaidDiagram";

const SAFE_IMAGE = /^(data:image\/|blob:)/i;
const SAFE_LINK = /^(https?:|mailto:)/i;

/** Only web and mail links are kept; images only from data:/blob: addresses. */
export function safeUrl(url: string, key: string): string {
  const value = url.trim();
  if (key === "src") return SAFE_IMAGE.test(value) ? value : "";
  return SAFE_LINK.test(value) ? value : "";
}

// The sanitiser keeps the classes the math and code stages need, and lets data:/blob: images
// through (the URL check above is the second gate).
const schema = {
  ...defaultSchema,
  attributes: {
    ...defaultSchema.attributes,
    code: [["className", /^language-./, "math-inline", "math-display"]],
  },
  protocols: { ...defaultSchema.protocols, src: ["data", "blob"] },
};

const remarkPlugins = [remarkGfm, [remarkMath, { singleDollarTextMath: false }], remarkCapDepth] as NonNullable<
  ComponentPropsWithoutRef<typeof ReactMarkdown>["remarkPlugins"]
>;
// Sanitise what Markdown produced, then let KaTeX draw the math it recognised (once its chunk
// has arrived; until then math shows as its source).
const sanitizeOnly = [[rehypeSanitize, schema]] as NonNullable<
  ComponentPropsWithoutRef<typeof ReactMarkdown>["rehypePlugins"]
>;

function textOf(node: Element | Root | undefined): string {
  if (!node) return "";
  let out = "";
  for (const child of node.children) {
    if (child.type === "text") out += child.value;
    else if (child.type === "element") out += textOf(child);
  }
  return out;
}

function openLink(href: string | undefined) {
  if (!href) return;
  opener.openUrl(href).catch((error) => console.error("Failed to open URL:", error));
}

function CodeBlock({ node }: { node?: Element }) {
  const code = node?.children.find((c): c is Element => c.type === "element" && c.tagName === "code");
  const classes = (code?.properties?.className as string[] | undefined) ?? [];
  const lang = classes.find((c) => c.startsWith("language-"))?.slice("language-".length) ?? "";
  const text = textOf(code).replace(/\n$/, "");
  const highlight = useHighlighter(lang !== "" && lang !== "mermaid" && lang !== "math");
  const highlighted = useMemo(() => (lang && highlight ? highlight(text, lang) : null), [text, lang, highlight]);
  if (lang === "mermaid") return <MermaidDiagram code={text} />;
  return (
    <div className="pellaro-code-block">
      {MARKDOWN_CONTROLS.code && (
        <div className="pellaro-block-controls">
          {lang && <span className="pellaro-code-lang">{lang}</span>}
          <CopyButton content={text} />
        </div>
      )}
      {highlighted ? (
        toJsxRuntime(highlighted, { Fragment, jsx, jsxs })
      ) : (
        <pre className="pellaro-code">
          <code>{text}</code>
        </pre>
      )}
    </div>
  );
}

function tableText(node: Element | undefined): string {
  const rows: string[] = [];
  const walk = (el: Element) => {
    if (el.tagName === "tr") {
      const cells = el.children.filter((c): c is Element => c.type === "element").map((c) => textOf(c).trim());
      rows.push(cells.join("\t"));
      return;
    }
    for (const child of el.children) if (child.type === "element") walk(child);
  };
  if (node) walk(node);
  return rows.join("\n");
}

const components: Components = {
  a: ({ href, children }) => (
    <a
      href={href}
      className="pellaro-link"
      onClick={(event) => {
        event.preventDefault();
        openLink(href);
      }}
    >
      {children}
    </a>
  ),
  img: ({ src, alt }) => (typeof src === "string" && SAFE_IMAGE.test(src) ? <img src={src} alt={alt ?? ""} /> : null),
  pre: ({ node }) => <CodeBlock node={node} />,
  table: ({ node, children }) => (
    <div className="pellaro-table">
      {MARKDOWN_CONTROLS.table && (
        <div className="pellaro-block-controls">
          <CopyButton content={() => tableText(node)} />
        </div>
      )}
      <table>{children}</table>
    </div>
  ),
};

// One block that fails to render shows its own text plain; the rest of the answer stays drawn.
const MarkdownBlock = memo(function MarkdownBlock({ text }: { text: string }) {
  // Math needs "$$" (single dollars stay text).
  const katex = useMathPlugin(text.includes("$$"));
  const rehypePlugins = useMemo(() => (katex ? [...sanitizeOnly, katex] : sanitizeOnly), [katex]);
  const plain = <p className="pellaro-markdown-plain">{text}</p>;
  const flat = flattenDeepNesting(text);
  if (flat === null) return plain;
  return (
    <ErrorBoundary resetKey={text} fallback={plain}>
      <ReactMarkdown
        remarkPlugins={remarkPlugins}
        rehypePlugins={rehypePlugins}
        components={components}
        urlTransform={safeUrl}
        skipHtml
      >
        {flat}
      </ReactMarkdown>
    </ErrorBoundary>
  );
});

/**
 * The blocks of a text that grows at its end: the text after the previous one's last block start
 * is split anew, the blocks before it are kept. Any other change splits the whole text.
 */
function useMarkdownBlocks(text: string): Block[] {
  const last = useRef<{ text: string; blocks: Block[] }>({ text: "", blocks: [] });
  return useMemo(() => {
    const previous = last.current;
    const blocks = text.startsWith(previous.text) ? appendMarkdownBlocks(previous.blocks, text) : splitBlocks(text);
    last.current = { text, blocks };
    return blocks;
  }, [text]);
}

/**
 * How many characters of blocks one commit draws. React renders one update's work without a
 * pause once it has waited long (a deferred render of a megabyte ran a minute and the page did
 * not answer), so a long text is drawn in steps: each commit adds blocks up to this many
 * characters (always at least one) and the next step follows in a task of its own.
 */
export const DRAW_STEP_CHARS = 16 * 1024;

/** The end of the blocks from `from` on that fit in one step. */
function stepEnd(blocks: Block[], from: number): number {
  let end = from;
  let chars = 0;
  while (end < blocks.length && (end === from || chars + blocks[end].text.length <= DRAW_STEP_CHARS))
    chars += blocks[end++].text.length;
  return end;
}

/** How many of `blocks` are drawn now; the rest follow step by step. */
function useDrawnCount(blocks: Block[]): number {
  // A text that is not the earlier one grown is drawn anew from its first step.
  const [drawn, setDrawn] = useState<{ first: Block | undefined; count: number }>(() => ({
    first: blocks[0],
    count: stepEnd(blocks, 0),
  }));
  const count = drawn.first === blocks[0] ? Math.min(drawn.count, blocks.length) : stepEnd(blocks, 0);
  useEffect(() => {
    if (count >= blocks.length) return;
    const timer = setTimeout(() => setDrawn({ first: blocks[0], count: stepEnd(blocks, count) }), 0);
    return () => clearTimeout(timer);
  }, [blocks, count]);
  return count;
}

/**
 * Renders an answer. A streamed answer is split into top-level blocks, each memoised on its
 * text and keyed by where it starts, so a new chunk splits and parses only the last block; a
 * closed block renders again only when a definition it refers to arrives. A long text is drawn
 * in steps (DRAW_STEP_CHARS); the view is marked `data-drawing` until the last one. While
 * `streaming`, a table's first rows wait in the open block until its delimiter row has arrived.
 */
export function Markdown({
  text,
  streaming = false,
  children,
}: {
  text: string;
  streaming?: boolean;
  children?: ReactNode;
}) {
  // Under a burst of chunks React may skip to the latest text instead of drawing every step.
  const shown = useDeferredValue(text);
  const blocks = useMarkdownBlocks(shown);
  const drawn = useDrawnCount(blocks);
  const texts = useMemo(() => {
    const open = blocks[blocks.length - 1];
    if (!streaming || !open) return blocksWithDefinitions(blocks);
    return blocksWithDefinitions([...blocks.slice(0, -1), { ...open, text: withoutOpenTableHeader(open.text) }]);
  }, [blocks, streaming]);
  return (
    <div className="pellaro-markdown" data-drawing={drawn < blocks.length ? "true" : undefined}>
      {blocks.slice(0, drawn).map((block, index) => (
        <MarkdownBlock key={block.start} text={texts[index]} />
      ))}
      {children}
    </div>
  );
}
