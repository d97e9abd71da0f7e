// grepai: lexical search over the .md and .txt files of the working folder.
//   grepai version
//   grepai init                      create .grepai/ and its config.yaml (idempotent)
//   grepai workspace status          what the index holds; "Last updated: ..." once indexed
//   grepai watch                     index, then keep the index current until SIGTERM/SIGINT
//   grepai search <query> [--limit N] [--json]
// The query is always the one argument after "search", whatever it looks like.
#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "grepai/index.h"
#include "grepai/watch.h"
#include "grepai/workspace.h"

namespace {

using grepai::Paths;

constexpr std::size_t kDefaultLimit = 10;

const char* kUsage =
    "usage: grepai version\n"
    "       grepai init\n"
    "       grepai workspace status\n"
    "       grepai watch\n"
    "       grepai search <query> [--limit N] [--json]\n";

int fail(const std::string& message) {
  std::cerr << "Error: " << message << "\n";
  return 1;
}

int usage_error(const std::string& message) {
  std::cerr << "Error: " << message << "\n" << kUsage;
  return 2;
}

int version() {
  std::cout << "grepai version " << GREPAI_VERSION << " (lexical search, SQLite FTS5 with BM25 ranking)\n";
  return 0;
}

int init(const Paths& paths) {
  bool created = grepai::init_workspace(paths);
  std::cout << (created ? "Initialized grepai workspace in " : "grepai workspace already initialized in ")
            << paths.root.string() << "\n";
  return 0;
}

int status(const Paths& paths) {
  std::error_code ec;
  if (!std::filesystem::is_directory(paths.dir, ec))
    return fail("no grepai workspace in " + paths.root.string() + " (run grepai init)");
  std::cout << "Workspace: " << paths.root.string() << "\n";
  bool indexed = false;
  try {
    auto counts = grepai::read_counts(paths);
    indexed = true;
    std::cout << "Index: " << counts.files << " files, " << counts.chunks << " chunks, " << counts.symbols
              << " symbols\n";
  } catch (const grepai::LoadError&) {
    std::cout << "Index: not built yet\n";
  } catch (const grepai::DecodeError& e) {
    std::cout << "Index: unreadable (" << e.what() << ")\n";
  }
  auto holder = grepai::lock_holder(paths);
  std::cout << "Watcher: "
            << (holder ? "running" + (*holder > 0 ? " (pid " + std::to_string(*holder) + ")" : "")
                       : std::string("not running"))
            << "\n";
  // A time only for an index that can be read: after a repair or a failed build the
  // previous time would claim a freshness the index does not have.
  if (indexed)
    if (auto when = grepai::read_last_index_time(paths))
      std::cout << "Last updated: " << grepai::format_status_time(*when) << "\n";
  return 0;
}

int search(const Paths& paths, const std::vector<std::string>& args) {
  if (args.size() < 2) return usage_error("search needs a query");
  const std::string& query = args[1];
  std::size_t limit = kDefaultLimit;
  bool as_json = false;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--json") {
      as_json = true;
    } else if (args[i] == "--limit" && i + 1 < args.size()) {
      const std::string& text = args[++i];
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), limit);
      if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return usage_error("--limit needs a whole number, not \"" + text + "\"");
    } else {
      return usage_error("unknown search option \"" + args[i] + "\"");
    }
  }
  std::vector<grepai::Hit> hits;
  try {
    hits = grepai::search(paths, query, limit);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (as_json) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& hit : hits)
      out.push_back(nlohmann::ordered_json{{"path", hit.path}, {"content", hit.content}, {"score", hit.score}});
    std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  } else {
    for (const auto& hit : hits) std::cout << hit.path << " (score " << hit.score << ")\n" << hit.content << "\n\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The index holds the text of the user's documents: what it writes is theirs alone.
  ::umask(077);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage_error("missing command");
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return fail("cannot read the working folder: " + ec.message());
  Paths paths(cwd);
  const std::string& command = args[0];
  try {
    if (command == "version" || command == "--version") return version();
    if (command == "help" || command == "--help" || command == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (command == "init" && args.size() == 1) return init(paths);
    if (command == "workspace" && args.size() == 2 && args[1] == "status") return status(paths);
    if (command == "watch" && args.size() == 1) return grepai::run_watch(paths);
    if (command == "search") return search(paths, args);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return usage_error("unknown command \"" + command + "\"");
}
