/** Packs words into lines of at most `width` characters; over-long words are cut. */
export function wrapTextAtLength(text: string, width = 60): string {
  if (!text.trim()) return text;
  // a width below one character would never finish cutting
  width = Math.max(1, Math.floor(Number.isFinite(width) ? width : 60));
  const lines: string[] = [];
  let line = "";
  for (const word of text.split(/\s+/).filter(Boolean)) {
    if (word.length > width) {
      if (line) lines.push(line);
      let rest = word;
      while (rest.length > width) {
        lines.push(rest.slice(0, width));
        rest = rest.slice(width);
      }
      line = rest;
    } else if (!line) {
      line = word;
    } else if (line.length + 1 + word.length <= width) {
      line += " " + word;
    } else {
      lines.push(line);
      line = word;
    }
  }
  if (line) lines.push(line);
  return lines.join("\n");
}
