// Bringing the index in line with the files on disk: one file, or the whole folder.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "grepai/index.h"
#include "grepai/workspace.h"

namespace grepai {

enum class Outcome { indexed, removed, skipped, unchanged };

struct FileResult {
  Outcome outcome = Outcome::unchanged;
  std::size_t chunks = 0;
  std::string reason;                  // why a file was skipped
  bool replaced_invalid_utf8 = false;  // indexed with its ill-formed UTF-8 bytes replaced
};

/// Reads the file `name` of the root and stores its chunks and headings, or removes its
/// entry when the file is gone or no longer indexable. Without `force`, a file whose size
/// and modification time equal `known` is left alone. Call inside a transaction.
FileResult sync_file(Writer& writer, const Paths& paths, const std::string& name, const std::optional<FileStamp>& known,
                     bool force);

struct ScanTotals {
  std::size_t indexed = 0;
  std::size_t chunks = 0;
  std::size_t removed = 0;
  std::size_t skipped = 0;    // could not be read (a link, not a regular file, no permission)
  std::size_t unchanged = 0;  // same size and modification time as at the last scan
  std::vector<std::pair<std::string, std::string>> skipped_reasons;  // name, why
  std::vector<std::string> replaced_invalid_utf8;                    // names
};

/// Every indexed file of the folder, and the removal of entries whose files are gone;
/// commits in batches so readers keep getting answers during a long first scan. `stop` is
/// asked between files: when it answers true the open batch is dropped and nullopt given.
std::optional<ScanTotals> full_scan(Writer& writer, const Paths& paths, const std::function<bool()>& stop);

}  // namespace grepai
