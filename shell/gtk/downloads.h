// Downloads started by a page (the conversation export) land in the user's Downloads folder
// under the base name the page suggested, never over an existing file.
#pragma once
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

namespace shell::gtk {

/// The desktop's download folder (GLib's user special directory, from user-dirs.dirs), else
/// ~/Downloads.
std::filesystem::path downloads_dir();

/// The last path component of a suggested name ("download" when nothing usable is left).
std::string download_base_name(const std::string& suggested);

/// Reserves a free name for `base` in `dir` ("a.md", "a (1).md", "a (2).md", ...) by creating
/// the file exclusively, so two downloads never pick the same name. Creates `dir` when missing.
/// Throws std::filesystem::filesystem_error when nothing can be created there.
std::filesystem::path reserve_download_path(const std::filesystem::path& dir, const std::string& base);

/// Routes every download of the context's views through the rules above.
void install_download_handler(WebKitWebContext* context);

}  // namespace shell::gtk
