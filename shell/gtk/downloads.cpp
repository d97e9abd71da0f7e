#include "shell/gtk/downloads.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "shell/log.h"

namespace shell::gtk {

namespace fs = std::filesystem;

fs::path downloads_dir() {
  // The desktop's own folder (user-dirs.dirs, often localised or moved), read again each time so
  // a change the user makes while the app runs counts. The reload may leak the strings of the
  // old answer; a download is rare enough for that not to matter.
  g_reload_user_special_dirs_cache();
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (special && *special && fs::path(special).is_absolute()) return special;
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : g_get_home_dir()) / "Downloads";
}

std::string download_base_name(const std::string& suggested) {
  // The page chooses the name: keep only its last component, so "../x" or "/etc/x" stay inside.
  auto cut = suggested.find_last_of("/\\");
  std::string base = cut == std::string::npos ? suggested : suggested.substr(cut + 1);
  std::string clean;
  for (unsigned char c : base)
    if (c >= 0x20 && c != 0x7f) clean.push_back(static_cast<char>(c));
  if (clean.empty() || clean == "." || clean == "..") return "download";
  return clean;
}

namespace {

std::string numbered(const std::string& base, int n) {
  if (n == 0) return base;
  auto dot = base.rfind('.');
  bool has_ext = dot != std::string::npos && dot > 0;
  std::string stem = has_ext ? base.substr(0, dot) : base;
  std::string ext = has_ext ? base.substr(dot) : "";
  return stem + " (" + std::to_string(n) + ")" + ext;
}

void on_failed(WebKitDownload* download, GError*, gpointer) {
  // The reserved (empty or partial) file would otherwise take the name for good.
  const char* uri = webkit_download_get_destination(download);
  if (!uri) return;
  if (gchar* path = g_filename_from_uri(uri, nullptr, nullptr)) {
    std::error_code ec;
    fs::remove(path, ec);
    g_free(path);
  }
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  try {
    fs::path target = reserve_download_path(downloads_dir(), download_base_name(suggested ? suggested : ""));
    gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
    // The name is reserved by the empty file just created; the download may replace it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    log::info("download to " + target.string());
  } catch (const std::exception& error) {
    log::error(std::string("download refused: ") + error.what());
    webkit_download_cancel(download);
  }
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

}  // namespace

fs::path reserve_download_path(const fs::path& dir, const std::string& base) {
  fs::create_directories(dir);
  for (int n = 0; n < 10000; ++n) {
    fs::path candidate = dir / numbered(base, n);
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    if (errno != EEXIST)
      throw fs::filesystem_error("cannot create the download file", candidate,
                                 std::error_code(errno, std::generic_category()));
  }
  throw fs::filesystem_error("no free download name", dir / base, std::make_error_code(std::errc::file_exists));
}

void install_download_handler(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace shell::gtk
