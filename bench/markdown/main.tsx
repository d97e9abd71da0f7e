// Page side of bench_markdown: renders a streamed answer arriving as shell events, and the
// same final text rendered once, with the application's own Markdown view.
import { useEffect, useRef, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { flushSync } from "react-dom";
import { answerBound, answerCutNotice } from "../../web/src/answer/answerBound";
import { listen } from "../../web/src/shell/bridge";
import { Markdown } from "../../web/src/ui/Markdown";

/** About 30 kB of Markdown: prose, tables, code and display math, in a repeating pattern. */
function makeAnswer(target = 30_000): string {
  const parts: string[] = [];
  let n = 0;
  let length = 0; // kept as it grows: joining the parts each time made megabytes quadratic
  while (length < target) {
    n++;
    const before = parts.length;
    parts.push(
      `## Section ${n}\n\nThe plan for step ${n} keeps the **costs** low and the *risk* small; see the notes below.\n\n`,
      `| item | cost | note |\n|---|---|---|\n| alpha ${n} | ${n * 3} | kept |\n| beta ${n} | ${n * 5} | dropped |\n| gamma ${n} | ${n * 7} | new |\n\n`,
      "```ts\n" +
        `export function step${n}(xs: number[]): number {\n  return xs.reduce((a, b) => a + b * ${n}, 0);\n}\n` +
        "```\n\n",
      `$$\n\\sum_{i=1}^{${n}} i^2 = \\frac{${n}(${n}+1)(2 \\cdot ${n}+1)}{6}\n$$\n\n`,
      `- first point of ${n}\n- second point with \`code\`\n- third point\n\n`,
    );
    for (let i = before; i < parts.length; i++) length += parts[i].length;
  }
  return parts.join("").slice(0, target);
}

function chunksOf(text: string, count: number): string[] {
  const size = Math.ceil(text.length / count);
  const out: string[] = [];
  for (let i = 0; i < text.length; i += size) out.push(text.slice(i, i + size));
  return out;
}

/** The view's text once it has drawn its last step ("" while it still draws). */
function drawnText(): string {
  const view = document.querySelector(".pellaro-markdown");
  return view && !view.hasAttribute("data-drawing") ? (view.textContent ?? "") : "";
}

/** Resolves at the first frame at which the view has drawn every step, with its time. */
async function drawnFrame(): Promise<number> {
  for (;;) {
    const now = await nextFrame();
    if (drawnText() !== "") return now;
  }
}

const nextFrame = () => new Promise<number>((r) => requestAnimationFrame(() => r(performance.now())));

let root: Root | null = null;
function freshRoot(): Root {
  root?.unmount();
  const el = document.getElementById("root")!;
  el.innerHTML = "";
  root = createRoot(el);
  return root;
}

function Streamed({
  expected,
  onReady,
  onDone,
}: {
  expected: number;
  onReady: () => void;
  onDone: (firstAt: number) => void;
}) {
  const [text, setText] = useState("");
  const [last, setLast] = useState(false);
  const firstAt = useRef(0);
  const received = useRef(0);
  const full = useRef("");
  // The page's own cut: past MAX_ANSWER_CHARS the rest is dropped and the notice is shown.
  const bound = useRef(answerBound());
  useEffect(() => {
    let stop: (() => void) | null = null;
    void listen<{ text: string }>("answer_delta", (event) => {
      if (received.current === 0) firstAt.current = performance.now();
      received.current++;
      if (bound.current.cut) {
        // As in the page, a delta past the cut changes nothing; only the last one is noted.
        if (received.current === expected) setLast(true);
        return;
      }
      full.current += bound.current.take(event.payload.text);
      if (bound.current.cut) full.current += answerCutNotice();
      setText(full.current);
    }).then((u) => {
      stop = u;
      onReady();
    });
    return () => stop?.();
  }, [onReady, expected]);
  useEffect(() => {
    if (received.current === expected && text.length === full.current.length) onDone(firstAt.current);
  }, [text, last, expected, onDone]);
  return <Markdown text={text} />;
}

declare global {
  interface Window {
    bench: Record<string, (...args: never[]) => unknown>;
  }
}

let answer = "";
/** The text the page shows for `answer`: cut as the answer pipelines cut it. */
let shown = "";
function shownText(text: string): string {
  const bound = answerBound();
  const kept = bound.take(text);
  return bound.cut ? kept + answerCutNotice() : kept;
}
let largeChunks: string[] = [];
let streamed: Promise<number> = Promise.resolve(0);
let firstPainted: Promise<{ paintedAt: number; frames: number; receivedAt: number }> = Promise.resolve({
  paintedAt: 0,
  frames: 0,
  receivedAt: 0,
});
window.bench = {
  /** The chunks the shell is to send, in order. */
  prepare: (count: number) => {
    answer = makeAnswer();
    shown = shownText(answer);
    return chunksOf(answer, count);
  },
  /** A large answer of `size` characters in deltas of `delta` characters; gives their count. */
  prepareLarge: (size: number, delta: number) => {
    answer = makeAnswer(size);
    shown = shownText(answer);
    largeChunks = chunksOf(answer, Math.ceil(answer.length / delta));
    return largeChunks.length;
  },
  /** One delta of the large answer (a whole answer is too big for one script result). */
  largeChunk: (index: number) => largeChunks[index],
  /**
   * Resolves once the page listens; `bench.streamed` then resolves, once every chunk is drawn,
   * with ms from the first chunk to the frame showing the final text.
   */
  arm: (count: number) =>
    new Promise<void>((ready) => {
      streamed = new Promise<number>((resolve) => {
        freshRoot().render(
          <Streamed
            expected={count}
            onReady={ready}
            onDone={(firstAt) => {
              // Done at the first frame showing the final text
              // (the deferred text may be a step behind): the frame after the drawn text stops changing.
              const settle = async (last: string, steady: number, at: number): Promise<void> => {
                const now = await nextFrame();
                const shown = drawnText();
                if (shown === last && shown !== "")
                  return steady >= 1 ? resolve(at - firstAt) : settle(shown, steady + 1, at);
                return settle(shown, 0, now);
              };
              void settle("", 0, 0);
            }}
          />,
        );
      });
    }),
  streamed: () => streamed,
  /** ms to render the final shown text once and reach the frame showing all of it. */
  once: async () => {
    const r = freshRoot();
    await nextFrame();
    const t0 = performance.now();
    flushSync(() => r.render(<Markdown text={shown} />));
    return (await drawnFrame()) - t0;
  },
  /** Listens for one delta; resolves with the wall-clock time (ms since the epoch) of the frame it is painted in. */
  armFirstPaint: () =>
    new Promise<void>((ready) => {
      firstPainted = new Promise<{ paintedAt: number; frames: number; receivedAt: number }>((resolve) => {
        function First() {
          const [text, setText] = useState("");
          const receivedAt = useRef(0);
          useEffect(() => {
            void listen<{ text: string }>("answer_delta", (event) => {
              receivedAt.current = performance.timeOrigin + performance.now();
              setText(event.payload.text);
            }).then(() => ready());
          }, []);
          useEffect(() => {
            if (!text) return;
            let frames = 0;
            const tick = () => {
              frames++;
              if (document.querySelector(".pellaro-markdown")?.textContent?.includes(text))
                resolve({
                  paintedAt: performance.timeOrigin + performance.now(),
                  frames,
                  receivedAt: receivedAt.current,
                });
              else requestAnimationFrame(tick);
            };
            requestAnimationFrame(tick);
          }, [text]);
          return <Markdown text={text} />;
        }
        freshRoot().render(<First />);
      });
    }),
  firstPainted: () => firstPainted,
  /** ms to render a probe text once: the first step's render, then to the frame with every step drawn. */
  probe: async (kind: string, size: number) => {
    const text = PROBES[kind](size);
    const r = freshRoot();
    await nextFrame();
    const t0 = performance.now();
    flushSync(() => r.render(<Markdown text={text} />));
    const t1 = performance.now();
    const t2 = await drawnFrame();
    return { kind, size: text.length, react: Math.round(t1 - t0), frame: Math.round(t2 - t1) };
  },
};

const repeatTo = (unit: (n: number) => string, size: number) => {
  const parts: string[] = [];
  let length = 0;
  for (let n = 1; length < size; n++) {
    parts.push(unit(n));
    length += parts[parts.length - 1].length;
  }
  return parts.join("").slice(0, size);
};
/** Texts of one kind of content each, for `probe`: what a megabyte of it costs. */
const PROBES: Record<string, (size: number) => string> = {
  mixed: (size) => makeAnswer(size),
  prose: (size) =>
    repeatTo(
      (n) =>
        `## Heading ${n}\n\nThe plan for step ${n} keeps the **costs** low and the *risk* small; see [the notes](https://example.com/${n}) below.\n\n- first point of ${n}\n- second point with \`code\`\n- third point\n\n`,
      size,
    ),
  table: (size) => repeatTo((n) => `| item | cost | note |\n|---|---|---|\n| alpha ${n} | ${n * 3} | kept |\n| beta ${n} | ${n * 5} | dropped |\n\n`, size),
  code: (size) => repeatTo((n) => "```ts\n" + `export function step${n}(xs: number[]): number {\n  return xs.reduce((a, b) => a + b * ${n}, 0);\n}\n` + "```\n\n", size),
  math: (size) => repeatTo((n) => `$$\n\\sum_{i=1}^{${n}} i^2 = \\frac{${n}(${n}+1)}{6}\n$$\n\n`, size),
  paragraph: (size) => repeatTo((n) => `word ${n} **bold** and \`code\` here\n`, size),
  words: (size) => "word ".repeat(size / 5),
};
