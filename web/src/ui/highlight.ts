// Code highlighting with the light and dark GitHub themes. The grammars are bundled and the
// highlighter is built synchronously on first use, so a streamed code block never waits.
import { createHighlighterCoreSync, type HighlighterCore } from "shiki/core";
import { createJavaScriptRegexEngine } from "shiki/engine/javascript";
import githubDark from "shiki/themes/github-dark.mjs";
import githubLight from "shiki/themes/github-light.mjs";
import bash from "shiki/langs/bash.mjs";
import c from "shiki/langs/c.mjs";
import cpp from "shiki/langs/cpp.mjs";
import css from "shiki/langs/css.mjs";
import diff from "shiki/langs/diff.mjs";
import go from "shiki/langs/go.mjs";
import html from "shiki/langs/html.mjs";
import java from "shiki/langs/java.mjs";
import javascript from "shiki/langs/javascript.mjs";
import json from "shiki/langs/json.mjs";
import markdown from "shiki/langs/markdown.mjs";
import python from "shiki/langs/python.mjs";
import rust from "shiki/langs/rust.mjs";
import sql from "shiki/langs/sql.mjs";
import tsx from "shiki/langs/tsx.mjs";
import typescript from "shiki/langs/typescript.mjs";
import yaml from "shiki/langs/yaml.mjs";
import type { Root } from "hast";

let highlighter: HighlighterCore | null = null;

function get(): HighlighterCore {
  if (!highlighter) {
    highlighter = createHighlighterCoreSync({
      themes: [githubLight, githubDark],
      langs: [
        bash,
        c,
        cpp,
        css,
        diff,
        go,
        html,
        java,
        javascript,
        json,
        markdown,
        python,
        rust,
        sql,
        tsx,
        typescript,
        yaml,
      ],
      engine: createJavaScriptRegexEngine(),
    });
  }
  return highlighter;
}

/** Highlighted code as a syntax tree (never HTML text), or null for an unknown language. */
export function highlightToHast(code: string, lang: string): Root | null {
  const hl = get();
  const resolved = hl.getLoadedLanguages().includes(lang) ? lang : null;
  if (!resolved) return null;
  try {
    return hl.codeToHast(code, {
      lang: resolved,
      themes: { light: "github-light", dark: "github-dark" },
      defaultColor: "dark",
    });
  } catch {
    return null;
  }
}
