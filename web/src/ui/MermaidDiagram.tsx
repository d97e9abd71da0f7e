// A fenced "mermaid" block drawn as a diagram. The renderer is loaded on first use (a bundled
// chunk, never fetched from outside) and runs strictly: its strict security level, labels as SVG
// text (no HTML labels), and its output cleaned again before it reaches the page.
import { Download, Maximize2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { CopyButton } from "./CopyButton";
import { MARKDOWN_CONTROLS, MERMAID_CONFIG, MERMAID_STRICT } from "./mermaidConfig";
import { sanitizeSvg } from "./sanitizeSvg";

/** A diagram is drawn once its text has stopped changing for this long (a streamed block grows). */
export const MERMAID_SETTLE_MS = 300;

let mermaidReady: Promise<typeof import("mermaid").default> | null = null;
function loadMermaid() {
  mermaidReady ??= import("mermaid").then(({ default: mermaid }) => {
    mermaid.initialize({ ...MERMAID_CONFIG, ...MERMAID_STRICT, startOnLoad: false });
    return mermaid;
  });
  return mermaidReady;
}

let diagramSeq = 0;

export function MermaidDiagram({ code }: { code: string }) {
  const [svg, setSvg] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  const frame = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let live = true;
    const timer = setTimeout(async () => {
      try {
        const mermaid = await loadMermaid();
        const { svg: rendered } = await mermaid.render(`pellaro-mermaid-${++diagramSeq}`, code);
        const drawn = sanitizeSvg(rendered);
        if (!drawn) throw new Error("the diagram's SVG did not parse");
        if (live) {
          setSvg(drawn);
          setFailed(false);
        }
      } catch {
        if (live) setFailed(true);
      }
    }, MERMAID_SETTLE_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [code]);

  const controls = MARKDOWN_CONTROLS.mermaid;
  const download = () => {
    if (!svg) return;
    const url = URL.createObjectURL(new Blob([svg], { type: "image/svg+xml" }));
    const link = document.createElement("a");
    link.href = url;
    link.download = "diagram.svg";
    link.click();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  };

  if (failed || svg === null) {
    return (
      <pre className="pellaro-code pellaro-mermaid-source">
        <code>{code}</code>
      </pre>
    );
  }
  return (
    <div className="pellaro-mermaid" ref={frame}>
      <div className="pellaro-block-controls">
        {controls.copy && <CopyButton content={code} />}
        {controls.download && (
          <button type="button" className="pellaro-icon-button" aria-label="Download diagram" onClick={download}>
            <Download size={14} aria-hidden />
          </button>
        )}
        {controls.fullscreen && (
          <button
            type="button"
            className="pellaro-icon-button"
            aria-label="Show diagram full screen"
            onClick={() => void frame.current?.requestFullscreen?.().catch(() => undefined)}
          >
            <Maximize2 size={14} aria-hidden />
          </button>
        )}
      </div>
      {/* The renderer's output, drawn in strict mode and cleaned by sanitizeSvg. */}
      <div className="pellaro-mermaid-svg" dangerouslySetInnerHTML={{ __html: svg }} />
    </div>
  );
}
