// The tour's own checks, run inside the page (WebDriver executeScript; the caller passes
// {idle}). Each finding is {rule, element, detail}; the tour adds the state's name.
// Rules:
//   cut-off            a visible text or control reaches past its window (no scroller holds it)
//   text-covered       another element is painted over the middle of a text
//   text-overlap       two texts overlap
//   missing-glyph      a character is drawn as the fonts' missing-glyph box
//   squashed-icon      an icon drawn far smaller than its own size (squeezed by its button)
//   wrapped-separator  a separator ("•") begins a wrapped line, leaving its item alone there
//   redundant-tooltip  a native tooltip repeats the element's own text, shown whole (and covers what is near it)
//   tooltip-over-popup a control that opens a popup has a native tooltip, drawn over that popup
//   endless-animation  an idle state runs an animation that never ends
const idle = !!(arguments[0] && arguments[0].idle);
const findings = [];
const vw = window.innerWidth;
const vh = window.innerHeight;

function describe(el) {
  if (!el || el.nodeType !== 1) return String(el);
  let s = el.tagName.toLowerCase();
  if (el.id) s += "#" + el.id;
  const classes = [...el.classList].slice(0, 2);
  if (classes.length) s += "." + classes.join(".");
  const testid = el.getAttribute("data-testid");
  if (testid) s += `[data-testid=${testid}]`;
  const label = el.getAttribute("aria-label");
  const text = (label || el.textContent || "").replace(/\s+/g, " ").trim();
  if (text) s += ` "${text.length > 40 ? text.slice(0, 39) + "…" : text}"`;
  return s;
}

function add(rule, el, detail) {
  findings.push({ rule, element: describe(el), detail });
}

function visible(el) {
  for (let e = el; e && e.nodeType === 1; e = e.parentElement) {
    const cs = getComputedStyle(e);
    if (cs.display === "none" || cs.visibility === "hidden" || cs.visibility === "collapse") return false;
    if (parseFloat(cs.opacity) === 0) return false;
  }
  return el.getClientRects().length > 0;
}

// Hidden from the user on purpose: behind a modal (Radix marks the rest aria-hidden) or inert.
function shielded(el) {
  return !!el.closest("[aria-hidden=true], [inert]");
}

// The nearest ancestor that clips its content (a scroller or overflow: hidden), or null.
function clipper(el) {
  for (let e = el.parentElement; e && e !== document.documentElement; e = e.parentElement) {
    const cs = getComputedStyle(e);
    if (/(auto|scroll|hidden|clip)/.test(cs.overflowX + cs.overflowY)) return e;
  }
  return null;
}

function ownText(el) {
  let s = "";
  for (const n of el.childNodes) if (n.nodeType === 3) s += n.nodeValue;
  return s.trim();
}

const CONTROLS = "button, input:not([type=hidden]), select, textarea, a[href], [role=button], [role=switch], [role=tab]";
const all = [...document.body.querySelectorAll("*")].filter((e) => !["SCRIPT", "STYLE", "TEMPLATE"].includes(e.tagName));
const shown = all.filter((e) => visible(e));

// cut-off: a text or a control partly or wholly outside the window, with no clipping ancestor
// (content in a scroller is reached by scrolling; that scroller is itself checked).
const docScrolls = document.documentElement.scrollHeight > vh + 1 || document.documentElement.scrollWidth > vw + 1;
for (const el of shown) {
  if (shielded(el) || !(ownText(el) || el.matches(CONTROLS))) continue;
  const r = el.getBoundingClientRect();
  if (r.width <= 1 || r.height <= 1) continue; // visually hidden helpers
  const outside = r.left < -1 || r.top < -1 || r.right > vw + 1 || r.bottom > vh + 1;
  if (!outside || clipper(el)) continue;
  add("cut-off", el,
    `box ${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}x${Math.round(r.height)} in a ${vw}x${vh} window` +
      (docScrolls ? " (the whole page scrolls)" : ""));
}

// The text boxes of every visible, unshielded text node.
const texts = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let n = walker.nextNode(); n; n = walker.nextNode()) {
  if (!n.nodeValue.trim()) continue;
  const el = n.parentElement;
  if (!el || ["SCRIPT", "STYLE", "TITLE", "OPTION"].includes(el.tagName) || !visible(el) || shielded(el)) continue;
  const range = document.createRange();
  range.selectNodeContents(n);
  for (const r of range.getClientRects()) {
    if (r.width < 2 || r.height < 2) continue;
    texts.push({ node: n, el, r });
  }
}

// text-covered: the element hit in the middle of a text is neither the text's element nor
// related to it. Texts scrolled out of their scroller, or under a sticky header of it, are out
// of sight on purpose and not judged at all.
function clippers(el) {
  const out = [];
  for (let c = clipper(el); c; c = clipper(c)) out.push(c);
  return out;
}
function sticky(el) {
  for (let e = el; e && e !== document.body; e = e.parentElement) {
    if (getComputedStyle(e).position === "sticky") return e;
  }
  return null;
}
const POPUPS = "[data-radix-popper-content-wrapper], [role=dialog], [role=alertdialog], [role=menu], [role=listbox]";
// Whether the boxes from `el` up to `layer` together hide what is under them. The bar's
// surfaces are translucent on purpose (the user's window opacity, 0.9 by default): what shows
// through one of them at a tenth is not a fault, through a see-through popup it is.
function opaqueBetween(el, layer) {
  let clear = 1;
  for (let e = el; e; e = e.parentElement) {
    const m = getComputedStyle(e).backgroundColor.match(/rgba?\(([^)]+)\)/);
    if (m) {
      const parts = m[1].split(/[\s,/]+/).filter(Boolean);
      clear *= 1 - (parts.length < 4 ? 1 : parseFloat(parts[3]));
    }
    if (e === layer) break;
  }
  return clear <= 0.15;
}
const seen = [];
for (const t of texts) {
  const cx = t.r.left + t.r.width / 2;
  const cy = t.r.top + t.r.height / 2;
  if (cx < 0 || cy < 0 || cx >= vw || cy >= vh) continue;
  const scrollers = clippers(t.el);
  if (scrollers.some((c) => {
    const cr = c.getBoundingClientRect();
    return cx < cr.left || cx > cr.right || cy < cr.top || cy > cr.bottom;
  })) continue;
  // hit testing passes through a text that takes no pointer events: nothing to learn there
  if (getComputedStyle(t.el).pointerEvents === "none") continue;
  const hit = document.elementFromPoint(cx, cy);
  if (hit && hit !== t.el && !t.el.contains(hit) && !hit.contains(t.el)) {
    const header = sticky(hit);
    if (header && scrollers.length && scrollers[0].contains(header)) continue;
    // a popup is meant to cover what is under it, as long as it hides it
    const layer = hit.closest(POPUPS);
    if (layer && !layer.contains(t.el)) {
      if (opaqueBetween(hit, layer)) continue;
      add("text-covered", t.el, `its text "${t.node.nodeValue.trim().slice(0, 30)}" shows through ${describe(layer)}`);
      continue;
    }
    add("text-covered", t.el, `its text "${t.node.nodeValue.trim().slice(0, 30)}" is under ${describe(hit)}`);
    continue;
  }
  seen.push(t);
}

// text-overlap: two texts in sight sharing more than a quarter of the smaller one's box.
const overlaps = new Set();
for (let i = 0; i < seen.length; i++) {
  for (let j = i + 1; j < seen.length; j++) {
    const a = seen[i];
    const b = seen[j];
    if (a.node === b.node) continue;
    const w = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
    const h = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
    if (w <= 0 || h <= 0) continue;
    const smaller = Math.min(a.r.width * a.r.height, b.r.width * b.r.height);
    if (w * h < smaller / 4) continue;
    const key = describe(a.el) + "|" + describe(b.el);
    if (overlaps.has(key)) continue;
    overlaps.add(key);
    add("text-overlap", a.el, `overlaps ${describe(b.el)}`);
  }
}

// missing-glyph: a grapheme drawn exactly as one or more missing-glyph boxes of its font.
// WebKit draws a character no installed font has as the primary font's box, the same box for
// every such character; U+10FFFD (private use) is in no font, so its drawing is that box.
const canvas = document.createElement("canvas");
canvas.width = 160;
canvas.height = 48;
const g = canvas.getContext("2d", { willReadFrequently: true });
const drawings = new Map();
function drawing(text, font) {
  const key = font + "\u0000" + text;
  if (drawings.has(key)) return drawings.get(key);
  g.clearRect(0, 0, canvas.width, canvas.height);
  g.font = font;
  g.textBaseline = "top";
  g.fillStyle = "#000";
  g.fillText(text, 4, 4);
  const data = g.getImageData(0, 0, canvas.width, canvas.height).data;
  let hash = 0;
  for (let i = 3; i < data.length; i += 4) hash = (Math.imul(hash, 31) + data[i]) | 0;
  const out = `${hash}:${g.measureText(text).width}`;
  drawings.set(key, out);
  return out;
}
const BOX = "\u{10FFFD}";
const IGNORED = /^[\s\u200b-\u200f\u2060\ufe00-\ufe0f]+$/u;
const segmenter = new Intl.Segmenter(undefined, { granularity: "grapheme" });
const reported = new Set();
const glyphTexts = new Map(texts.map((t) => [t.node, t.el]));
for (const [node, el] of glyphTexts) {
  const cs = getComputedStyle(el);
  const font = `${cs.fontStyle} ${cs.fontWeight} 24px ${cs.fontFamily}`;
  for (const { segment } of segmenter.segment(node.nodeValue)) {
    if (IGNORED.test(segment) || /^[\x20-\x7e]$/.test(segment)) continue;
    const points = [...segment].filter((ch) => !IGNORED.test(ch)).length;
    const seen = drawing(segment, font);
    for (let k = 1; k <= points; k++) {
      if (seen !== drawing(BOX.repeat(k), font)) continue;
      const code = [...segment].map((ch) => "U+" + ch.codePointAt(0).toString(16).toUpperCase()).join(" ");
      const key = describe(el) + code;
      if (!reported.has(key)) {
        reported.add(key);
        add("missing-glyph", el, `"${segment}" (${code}) is drawn as a box in ${cs.fontFamily}`);
      }
      break;
    }
  }
}

// squashed-icon: an SVG icon (its width/height attributes say its size) drawn at under half of it.
for (const svg of document.querySelectorAll("svg[width][height]")) {
  // icons are aria-hidden themselves: what counts is whether their control is hidden
  if (!visible(svg) || shielded(svg.parentElement)) continue;
  const r = svg.getBoundingClientRect();
  const w = parseFloat(svg.getAttribute("width"));
  const h = parseFloat(svg.getAttribute("height"));
  if (!(w > 0 && h > 0) || (r.width >= w / 2 && r.height >= h / 2)) continue;
  add("squashed-icon", svg.closest(CONTROLS) || svg, `a ${w}x${h} icon is drawn at ${Math.round(r.width)}x${Math.round(r.height)}`);
}

// wrapped-separator: a separator that starts a line of a wrapping row.
for (const el of shown) {
  if (el.getAttribute("aria-hidden") !== "true" || !/^[•·|]$/.test(el.textContent.trim())) continue;
  const prev = el.previousElementSibling;
  if (!prev || !visible(prev)) continue;
  if (el.getBoundingClientRect().top >= prev.getBoundingClientRect().bottom - 1) {
    add("wrapped-separator", el.parentElement, `the "${el.textContent.trim()}" before ${describe(el.nextElementSibling)} starts a new line`);
  }
}

// Native tooltips are GTK windows above the page, so they are judged by their source.
for (const el of shown) {
  const title = (el.getAttribute("title") || "").trim();
  if (!title || shielded(el)) continue;
  if (el.matches("[aria-haspopup], [aria-expanded]")) {
    add("tooltip-over-popup", el, `the tooltip "${title}" shows over the popup this control opens`);
  } else if (title === el.textContent.replace(/\s+/g, " ").trim() && el.scrollWidth <= el.clientWidth) {
    // A text cut short by an ellipsis is shown whole by its tooltip; one that fits is repeated.
    add("redundant-tooltip", el, `the tooltip "${title}" repeats the visible text`);
  }
}

if (idle) {
  for (const a of document.getAnimations()) {
    if (a.playState !== "running") continue;
    const timing = a.effect && a.effect.getComputedTiming();
    if (!timing || timing.iterations !== Infinity) continue;
    add("endless-animation", a.effect.target, `${a.animationName || a.id || "an animation"} runs forever at rest`);
  }
}

return findings;
