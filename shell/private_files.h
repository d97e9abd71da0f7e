// The application's own folders hold the user's documents, their search index and the web
// views' storage: nobody but the user may read them.
#pragma once
#include <filesystem>

namespace shell {

/// Creates `dir` (and missing parents) if needed and leaves it readable by its owner only
/// (0700). Refuses (throws std::runtime_error) a `dir` that is not a real folder, a
/// symbolic link to one included.
void ensure_private_dir(const std::filesystem::path& dir);

/// `ensure_private_dir`, then takes group and other access from everything under `dir`:
/// folders become 0700 and files 0600 (an owner's execute bit is kept). Symbolic links
/// are neither followed nor changed. Answers how many entries it could not change.
int make_tree_private(const std::filesystem::path& dir);

}  // namespace shell
