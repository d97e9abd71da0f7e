/*
 * Cuts a document into chunks of bounded size and lists its headings, both from one scan over its
 * lines. Lines are byte ranges into the caller's text; scan groups them into blocks and tracks the
 * headings above them, then chunk_document joins neighbouring blocks of a section or cuts a block
 * that is too long. Lines and blocks hold offsets and views, so the text must outlive the work,
 * while the chunks and symbols handed back own their strings.
 */
#include "grepai/chunker.h"

#include <algorithm>
#include <array>
#include <optional>

namespace grepai {
namespace {

struct Line {
  std::size_t begin = 0;
  std::size_t end = 0;    // excluding the line feed and a carriage return before it
  std::string_view text;  // [begin, end)
};

// The offsets count the line breaks though the text leaves them out: "a\r\nb" gives [0,1) and
// [3,4). A final line feed adds no empty line after it, and empty text gives no lines.
std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    std::size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    if (end > at && text[end - 1] == '\r') --end;
    lines.push_back({at, end, text.substr(at, end - at)});
    at = next;
  }
  return lines;
}

bool is_blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f'; });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

/// Up to three spaces of indentation, as Markdown allows before headings and fences.
std::optional<std::string_view> unindented(std::string_view s) {
  std::size_t spaces = 0;
  while (spaces < s.size() && s[spaces] == ' ') ++spaces;
  // Four spaces make indented code in Markdown. A tab is not counted here, so a line led by a tab
  // comes back with the tab in front and fails the marker tests of the callers.
  if (spaces > 3) return std::nullopt;
  return s.substr(spaces);
}

struct Fence {
  char marker = 0;
  std::size_t length = 0;
};

std::optional<Fence> fence_of(std::string_view line) {
  auto s = unindented(line);
  if (!s || s->size() < 3 || ((*s)[0] != '`' && (*s)[0] != '~')) return std::nullopt;
  char marker = (*s)[0];
  std::size_t n = 0;
  while (n < s->size() && (*s)[n] == marker) ++n;
  if (n < 3) return std::nullopt;
  return Fence{marker, n};
}

// The closing run must use the same marker, be at least as long as the opening one and have
// nothing but blanks after it. A block opened with four backticks can therefore show a line of
// three as content.
bool closes(const Fence& open, std::string_view line) {
  auto f = fence_of(line);
  if (!f || f->marker != open.marker || f->length < open.length) return false;
  return is_blank(unindented(line)->substr(f->length));
}

struct Heading {
  int level = 0;
  std::string_view name;
};

std::optional<Heading> heading_of(std::string_view line) {
  auto s = unindented(line);
  if (!s || s->empty() || (*s)[0] != '#') return std::nullopt;
  int level = 0;
  while (level < static_cast<int>(s->size()) && (*s)[level] == '#') ++level;
  if (level > 6) return std::nullopt;
  auto rest = s->substr(level);
  // "#tag" is no heading, while a bare "#" is one with an empty name.
  if (!rest.empty() && rest[0] != ' ' && rest[0] != '\t') return std::nullopt;
  rest = trim(rest);
  // An optional closing run of '#', when it stands apart from the text.
  std::size_t hashes = 0;
  while (hashes < rest.size() && rest[rest.size() - 1 - hashes] == '#') ++hashes;
  // This also keeps the index in the next branch in range. "## Setup ##" gives "Setup", "# ##"
  // gives an empty name, and "# C#" keeps its last character because no blank stands before it.
  if (hashes == rest.size()) {
    rest = {};
  } else if (hashes > 0 && (rest[rest.size() - 1 - hashes] == ' ' || rest[rest.size() - 1 - hashes] == '\t')) {
    rest = trim(rest.substr(0, rest.size() - hashes));
  }
  return Heading{level, rest};
}

/// Lines that belong together: a paragraph, a heading line, or a fenced code block.
struct Block {
  std::size_t begin = 0;
  // Excludes the last line's break; breaks between the block's own lines lie inside the range.
  std::size_t end = 0;
  int first_line = 0;  // 0-based indexes into the line list
  int last_line = 0;
  int section = 0;  // blocks of different sections never share a chunk
  std::string heading;
};

struct Scan {
  std::vector<Block> blocks;
  std::vector<Symbol> symbols;
};

Scan scan(const std::vector<Line>& lines, bool markdown) {
  Scan out;
  std::optional<Block> open;
  std::optional<Fence> fence;
  std::array<std::string, 6> path;  // the current heading at each level
  std::string heading;
  int section = 0;
  // The reset is needed after the move: a moved-from optional still counts as holding a value.
  auto close = [&] {
    if (open) out.blocks.push_back(std::move(*open));
    open.reset();
  };
  auto add = [&](int i) {
    if (!open) open = Block{lines[i].begin, lines[i].end, i, i, section, heading};
    open->end = lines[i].end;
    open->last_line = i;
  };
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    std::string_view line = lines[i].text;
    // Inside a fence, blank lines and lines starting with '#' are plain content, so this test
    // comes first. A fence that is never closed runs to the end of the document.
    if (markdown && fence) {
      add(i);
      if (closes(*fence, line)) fence.reset();
      continue;
    }
    if (markdown) {
      if (auto f = fence_of(line)) {
        // Backtick fences may not have backticks in their info text.
        if (f->marker != '`' || unindented(line)->substr(f->length).find('`') == std::string_view::npos) {
          fence = f;
          add(i);
          continue;
        }
      }
      if (auto h = heading_of(line)) {
        // Ends the paragraph above; otherwise the heading line would be added to it and take its
        // section and heading.
        close();
        ++section;
        path[h->level - 1] = std::string(h->name);
        // Index level - 1 holds this heading, so clearing starts at index level. After "# A", "##
        // B", "### C", a "## D" leaves "A > D".
        for (int deeper = h->level; deeper < 6; ++deeper) path[deeper].clear();
        heading.clear();
        for (const auto& part : path) {
          // Skipped levels leave gaps: "# A" followed by "### C" gives "A > C".
          if (part.empty()) continue;
          if (!heading.empty()) heading += " > ";
          heading += part;
        }
        if (!h->name.empty()) out.symbols.push_back({std::string(h->name), h->level, i + 1});
        // The heading line is a block of its own but shares its section with the text below, so
        // chunk_document can join the two.
        add(i);
        close();
        continue;
      }
    }
    if (is_blank(line)) {
      close();
    } else {
      add(i);
    }
  }
  close();
  return out;
}

/// Where to end a piece of [from, limit): after the last line break, else at the last
/// blank, else at a UTF-8 character boundary.
std::size_t cut_point(std::string_view text, std::size_t from, std::size_t limit) {
  // The result lies above `from` and at most at `limit`, which is what lets the caller's loop
  // advance. With "one two three" cut at 8, the last blank is at 7 and the piece is "one two".
  auto window = text.substr(from, limit - from);
  auto nl = window.find_last_of('\n');
  if (nl != std::string_view::npos && nl > 0) return from + nl;
  auto sp = window.find_last_of(" \t");
  if (sp != std::string_view::npos && sp > 0) return from + sp;
  // Reads text[limit], so `limit` must be below the text's size. Continuation bytes are stepped
  // over backwards: with three-byte characters starting at 0, 3 and 6, a limit of 8 gives 6.
  std::size_t cut = limit;
  while (cut > from + 1 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

std::vector<Chunk> chunk_document(std::string_view text, bool markdown, std::size_t max_bytes) {
  if (max_bytes < 8) max_bytes = 8;  // room for any UTF-8 character
  auto lines = split_lines(text);
  auto blocks = scan(lines, markdown).blocks;
  std::vector<std::size_t> line_starts;
  for (const auto& l : lines) line_starts.push_back(l.begin);
  auto line_at = [&](std::size_t offset) {
    auto it = std::upper_bound(line_starts.begin(), line_starts.end(), offset);
    return static_cast<int>(it - line_starts.begin());  // 1-based
  };

  std::vector<Chunk> chunks;
  auto emit = [&](std::size_t begin, std::size_t end, const std::string& heading) {
    auto body = text.substr(begin, end - begin);
    while (!body.empty() && (body.back() == '\r' || body.back() == '\n' || body.back() == ' ' || body.back() == '\t'))
      body.remove_suffix(1);
    // An empty body counts as blank too, so body.size() - 1 below cannot wrap.
    if (is_blank(body)) return;
    chunks.push_back({std::string(body), heading, line_at(begin), line_at(begin + body.size() - 1)});
  };

  // Blocks joined so far into the next chunk (a plain flag: g++ 12 misreads an optional here).
  Block pending;
  bool has_pending = false;
  auto flush = [&] {
    if (has_pending) emit(pending.begin, pending.end, pending.heading);
    has_pending = false;
  };
  for (const auto& block : blocks) {
    // The span measured includes the blank lines between blocks. With a limit of 1500, pending
    // text at 0 to 900 and a block at 902 to 1600 do not join, since 1600 is too long.
    if (has_pending && (pending.section != block.section || block.end - pending.begin > max_bytes)) flush();
    if (block.end - block.begin <= max_bytes) {
      if (has_pending) {
        pending.end = block.end;
        pending.last_line = block.last_line;
      } else {
        pending = block;
        has_pending = true;
      }
      continue;
    }
    flush();
    // The break or blank where the last piece ended is skipped first, so it does not count towards
    // the next piece.
    for (std::size_t at = block.begin; at < block.end;) {
      while (at < block.end && (text[at] == '\n' || text[at] == '\r' || text[at] == ' ' || text[at] == '\t')) ++at;
      if (at >= block.end) break;
      std::size_t end = block.end - at <= max_bytes ? block.end : cut_point(text, at, at + max_bytes);
      emit(at, end, block.heading);
      at = end;
    }
  }
  flush();
  return chunks;
}

std::vector<Symbol> extract_symbols(std::string_view text) { return scan(split_lines(text), true).symbols; }

}  // namespace grepai
