/*
 * Turns an Entry into a desktop-entry file and treats that file's presence as the on/off state.
 * Enabling builds the whole text, creates the directory, writes a temporary neighbour and renames
 * it over the final name. Disabling deletes the file, and the query looks at the disk each time,
 * so no state is cached. Exec values pass through two rounds of escaping, one for the quotes and
 * one for the string value.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/autostart/autostart.h"
#include "shell/error.h"

namespace platform::autostart {
namespace {

class XdgAutostart : public Autostart {
 public:
  XdgAutostart(Entry entry, std::filesystem::path dir) : entry_(std::move(entry)), dir_(std::move(dir)) {}

  void enable() override {
    // Built before the disk is touched: a name or path that cannot be written throws here and
    // leaves an existing entry as it was.
    auto text = desktop_entry_text(entry_);
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec) throw shell::Error("cannot create " + dir_.string() + ": " + ec.message());
    // Written beside and renamed, so a session manager never reads half an entry.
    auto tmp = file();
    tmp += ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << text;
      // Closing flushes the buffer, so the check below also catches a write that fails only then,
      // as on a full disk.
      out.close();
      if (!out) throw shell::Error("cannot write " + tmp.string());
    }
    std::filesystem::rename(tmp, file(), ec);
    if (ec) {
      std::filesystem::remove(tmp);
      throw shell::Error("cannot write " + file().string() + ": " + ec.message());
    }
  }

  void disable() override {
    std::error_code ec;
    // A missing file is not an error for remove, so disabling twice succeeds.
    std::filesystem::remove(file(), ec);
    if (ec) throw shell::Error("cannot remove " + file().string() + ": " + ec.message());
  }

  bool is_enabled() const override {
    std::error_code ec;
    return std::filesystem::is_regular_file(file(), ec);
  }

 private:
  std::filesystem::path file() const { return dir_ / (entry_.identifier + ".desktop"); }
  Entry entry_;
  std::filesystem::path dir_;
};

}  // namespace

std::string exec_value(const std::filesystem::path& program) {
  std::string quoted = "\"";
  for (char c : program.string()) {
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and count
    // as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      throw shell::Error("a line break or control character cannot be written into a desktop entry");
    // Inside quotes `"`, '`', '$' and '\' take a backslash; '%' starts a field code.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The string-value escape applies on top of the quoting rule: each backslash doubles.
  std::string out;
  // For example `$` became `\$` in the loop above and becomes `\\$` here; one backslash ends up as
  // four.
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

namespace {
std::string exec_line(const Entry& entry) {
  if (entry.environment.empty()) return exec_value(entry.program);
  std::string line = "env";
  for (const auto& assignment : entry.environment) line += " " + exec_value(assignment);
  return line + " " + exec_value(entry.program);
}
}  // namespace

std::string desktop_entry_text(const Entry& entry) {
  for (char c : entry.name)
    if (static_cast<unsigned char>(c) < 0x20) throw shell::Error("invalid application name");
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" +
         entry.name +
         "\n"
         "Comment=" +
         entry.name +
         " startup script\n"
         "Exec=" +
         exec_line(entry) +
         "\n"
         "StartupNotify=false\n"
         "Terminal=false\n";
}

std::filesystem::path autostart_dir() {
  // A relative value is ignored, and the path is then built from HOME.
  if (const char* v = std::getenv("XDG_CONFIG_HOME"); v && *v == '/') return std::filesystem::path(v) / "autostart";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / ".config" / "autostart";
}

std::unique_ptr<Autostart> make_xdg_autostart(Entry entry, std::filesystem::path dir) {
  return std::make_unique<XdgAutostart>(std::move(entry), std::move(dir));
}

}  // namespace platform::autostart
