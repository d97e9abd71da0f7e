// The references folder: one plain file per reference document, kept where the outside
// search tool indexes it. The folder on disk is the only state; nothing is cached.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.h"

namespace shell {
class App;
}

namespace pellaro::references {

/// The application data directory; throws shell::Error "Failed to get app data directory: ...".
std::filesystem::path app_data_dir(const shell::App& app);

/// `<app data>/references`, created on first use; an older `<app data>/corpus` is moved to
/// it when "references" does not exist yet. Throws shell::Error.
std::filesystem::path ensure_references_dir(const std::filesystem::path& app_data);

/// Refuses ids that could name anything but a file directly inside the folder: empty,
/// containing "/", "\\", ".." or a NUL byte. Throws shell::Error.
void check_document_id(std::string_view id);

/// "<id>.md" for the raw format "markdown" (exactly), else "<id>.txt". Checks the id.
std::string document_file_name(std::string_view id, std::string_view raw_format);

/// The document's text, or nullopt when its file does not exist. Symbolic links are not
/// followed. Throws shell::Error "Failed to read reference file: ...".
std::optional<std::string> read_document(const std::filesystem::path& dir, std::string_view id,
                                         std::string_view raw_format);
/// Creates or truncates the document's file (never through a symbolic link).
void write_document(const std::filesystem::path& dir, std::string_view id, std::string_view content,
                    std::string_view raw_format);
/// Deletes "<id>.md" then "<id>.txt" where present.
void remove_document(const std::filesystem::path& dir, std::string_view id);

struct MaterializedFile {
  std::string file_name;
  std::string extension;
  std::uint64_t size_bytes = 0;
  std::optional<std::uint64_t> modified_at;  // ms since 1970; none before 1970
};

struct DuplicateFileGroup {
  std::vector<std::string> file_names;  // ascending, at least two
  std::uint64_t size_bytes = 0;
};

struct Snapshot {
  std::vector<MaterializedFile> files;
  std::vector<DuplicateFileGroup> duplicate_file_groups;
};

/// Regular files directly in `dir` (UTF-8 names only) and the groups of identical ones.
Snapshot take_snapshot(const std::filesystem::path& dir);
/// `ReferenceSnapshot` with its fields in their fixed order.
shell::ordered_json to_json(const Snapshot& snapshot);

/// Deletes the search tool's generated index files and clears its last-index time;
/// answers what was repaired, in order.
std::vector<std::string> repair_index(const std::filesystem::path& dir);

/// The part of a file name after its last "."; "" without one or for a leading dot only.
std::string file_extension(std::string_view file_name);

}  // namespace pellaro::references
