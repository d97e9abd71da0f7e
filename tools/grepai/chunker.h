// Splitting a document into search chunks and reading its Markdown headings. Pure text
// work: no files, no index.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace grepai {

/// Upper bound of a chunk's text in bytes. Big enough for a paragraph or two, small enough
/// that twenty hits still fit a prompt.
inline constexpr std::size_t kChunkMaxBytes = 1500;

struct Chunk {
  std::string content;  // the document's own bytes, unchanged
  std::string heading;  // headings above the chunk, outermost first, joined with " > "
  int start_line = 0;   // 1-based, inclusive
  int end_line = 0;
};

struct Symbol {
  std::string name;  // heading text without its markers
  int level = 0;     // 1 to 6
  int line = 0;      // 1-based
};

/// Chunks of a document: Markdown by heading and then by paragraph, plain text by
/// paragraph; paragraphs of one section are joined while they fit `max_bytes`, a longer
/// paragraph is cut at line breaks, then at spaces, never inside a UTF-8 sequence.
/// Blank-only documents give no chunks.
std::vector<Chunk> chunk_document(std::string_view text, bool markdown, std::size_t max_bytes = kChunkMaxBytes);

/// The ATX headings ("# Title") of a Markdown document, outside fenced code blocks.
std::vector<Symbol> extract_symbols(std::string_view text);

}  // namespace grepai
