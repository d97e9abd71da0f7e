// Cleans the diagram renderer's SVG before it is put into the page. The diagram text is model
// output; even in the renderer's strict mode a label could carry markup (an <img> with a remote
// address was kept), so the SVG is checked here as well: no script, no embedded HTML, no event
// handler, and no address other than a same-document "#" reference or inline data.

const DROPPED_ELEMENTS = new Set(["script", "foreignobject", "iframe", "object", "embed", "img"]);
const ADDRESS_ATTRIBUTES = new Set(["href", "xlink:href", "src", "srcset", "action", "formaction", "data"]);
const SAFE_ADDRESS = /^\s*(#|data:image\/)/i;
// A CSS url() or @import pointing anywhere but the document itself or inline data.
const REMOTE_CSS = /url\(\s*(?!['"]?\s*(#|data:image\/))[^)]*\)|@import[^;]*;?/gi;

function cleanElement(el: Element) {
  for (const attr of [...el.attributes]) {
    const name = attr.name.toLowerCase();
    if (name.startsWith("on")) el.removeAttribute(attr.name);
    else if (ADDRESS_ATTRIBUTES.has(name) && !SAFE_ADDRESS.test(attr.value)) el.removeAttribute(attr.name);
    // style="", fill="url(...)", marker-end="url(...)": only "#" references and inline data stay.
    else if (/url\(|@import/i.test(attr.value)) el.setAttribute(attr.name, attr.value.replace(REMOTE_CSS, "none"));
  }
}

/** The SVG text without anything that could run or load from outside; "" when it does not parse. */
export function sanitizeSvg(svg: string): string {
  const doc = new DOMParser().parseFromString(svg, "image/svg+xml");
  const root = doc.documentElement;
  if (!root || root.nodeName.toLowerCase() !== "svg" || doc.getElementsByTagName("parsererror").length > 0) return "";
  for (const el of [...root.querySelectorAll("*")]) {
    if (!el.isConnected) continue;
    if (DROPPED_ELEMENTS.has(el.localName.toLowerCase())) {
      el.remove();
      continue;
    }
    if (el.localName.toLowerCase() === "style") el.textContent = (el.textContent ?? "").replace(REMOTE_CSS, "none");
    cleanElement(el);
  }
  cleanElement(root);
  return new XMLSerializer().serializeToString(root);
}
