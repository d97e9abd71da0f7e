// The built grepai program, run the way the reference store runs it: in a folder of
// documents, through its command lines, reading its output.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

pid_t start(const std::vector<std::string>& args, const fs::path& cwd, int& out_fd, int& err_fd) {
  int out[2], err[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  std::vector<char*> argv;
  std::string program = GREPAI_BIN;
  argv.push_back(program.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  out_fd = out[0];
  err_fd = err[0];
  return pid;
}

int wait_code(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/// Runs grepai to its end.
Result run(const fs::path& cwd, const std::vector<std::string>& args) {
  int out_fd, err_fd;
  pid_t pid = start(args, cwd, out_fd, err_fd);
  Result r;
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? r.out : r.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  r.code = wait_code(pid);
  return r;
}

/// A running `grepai watch` whose output lines are read as they come.
class Watch {
 public:
  explicit Watch(const fs::path& cwd) { pid_ = start({"watch"}, cwd, out_fd_, err_fd_); }
  ~Watch() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait_code(pid_);
    }
    ::close(out_fd_);
    ::close(err_fd_);
  }
  /// Waits until a stdout line starting with `prefix` arrives after the ones already taken.
  std::string wait_line(const std::string& prefix, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto deadline = Clock::now() + limit;
    for (;;) {
      while (taken_ < lines_.size())
        if (lines_[taken_++].rfind(prefix, 0) == 0) return lines_[taken_ - 1];
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return "<no line starting with \"" + prefix + "\"; stderr: " + err_ + ">";
      pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
      ::poll(fds, 2, static_cast<int>(left));
      char buffer[4096];
      if (fds[1].revents & POLLIN) {
        ssize_t n = ::read(err_fd_, buffer, sizeof buffer);
        if (n > 0) err_.append(buffer, static_cast<std::size_t>(n));
      }
      if (fds[0].revents & (POLLIN | POLLHUP)) {
        ssize_t n = ::read(out_fd_, buffer, sizeof buffer);
        if (n <= 0) return "<watch ended; stderr: " + err_ + ">";
        partial_.append(buffer, static_cast<std::size_t>(n));
        for (auto nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n')) {
          lines_.push_back(partial_.substr(0, nl));
          partial_.erase(0, nl + 1);
        }
      }
    }
  }
  /// Whether the watcher ended by itself within `limit`.
  bool ends_within(std::chrono::seconds limit) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  /// Sends the signal and answers the exit code.
  int stop(int signal) {
    ::kill(pid_, signal);
    int code = wait_code(pid_);
    pid_ = -1;
    return code;
  }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  std::vector<std::string> lines_;
  std::size_t taken_ = 0;
  std::string partial_, err_;
};

class Grepai : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/grepai-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  /// Truncates and writes in place, as the shell writes a reference file.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary | std::ios::trunc) << text;
  }

  /// The hits for `query`, or fails the test when the output is not a JSON array.
  json search(const std::string& query, int limit = 10) {
    auto r = run(dir_, {"search", query, "--limit", std::to_string(limit), "--json"});
    EXPECT_EQ(r.code, 0) << r.err;
    auto hits = json::parse(r.out, nullptr, false);
    EXPECT_TRUE(hits.is_array()) << r.out;
    return hits.is_array() ? hits : json::array();
  }

  std::vector<std::string> paths_for(const std::string& query) {
    std::vector<std::string> out;
    for (const auto& hit : search(query)) out.push_back(hit["path"]);
    return out;
  }

  /// Polls the search until `wanted` holds; the watcher promises well under a second, the
  /// bound here is generous for a loaded machine. A failing search counts as not yet: while
  /// the watcher rebuilds a deleted index there is none to search.
  bool eventually(const std::string& query, const std::vector<std::string>& wanted) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      auto r = run(dir_, {"search", query, "--limit", "10", "--json"});
      auto hits = json::parse(r.out, nullptr, false);
      if (r.code == 0 && hits.is_array()) {
        std::vector<std::string> paths;
        for (const auto& hit : hits) paths.push_back(hit["path"]);
        if (paths == wanted) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  fs::path dir_;
};

TEST_F(Grepai, InitIsIdempotentAndStatusHasNoTimeBeforeTheFirstIndex) {
  auto first = run(dir_, {"init"});
  ASSERT_EQ(first.code, 0) << first.err;
  ASSERT_TRUE(fs::is_regular_file(dir_ / ".grepai" / "config.yaml"));
  std::ifstream in(dir_ / ".grepai" / "config.yaml");
  std::stringstream before;
  before << in.rdbuf();

  auto second = run(dir_, {"init"});
  EXPECT_EQ(second.code, 0) << second.err;
  std::ifstream again(dir_ / ".grepai" / "config.yaml");
  std::stringstream after;
  after << again.rdbuf();
  EXPECT_EQ(after.str(), before.str());

  auto status = run(dir_, {"workspace", "status"});
  EXPECT_EQ(status.code, 0) << status.err;
  EXPECT_THAT(status.out, ::testing::Not(HasSubstr("Last updated")));
  EXPECT_THAT(run(dir_, {"version"}).out, StartsWith("grepai version "));
}

TEST_F(Grepai, WatchIndexesTheFolderAndFollowsItsChanges) {
  ::umask(022);  // the usual one, inherited by the tool
  write("pricing.md", "# Pricing\n\nThe enterprise plan costs forty euros.\n\n## Discounts\n\nStudents pay half.\n");
  write("meeting.txt", "The meeting is on Tuesday.\n");
  write("data.json", "{\"word\": \"enterprise\"}");
  fs::create_directories(dir_ / "sub");
  write("sub/deep.md", "enterprise in a subfolder");
  ASSERT_EQ(run(dir_, {"init"}).code, 0);

  Watch watch(dir_);
  EXPECT_EQ(watch.wait_line("Initial scan complete:"),
            "Initial scan complete: 2 files indexed, 3 chunks created, 0 files removed, 0 skipped, 0 unchanged");
  EXPECT_EQ(watch.wait_line("Symbol index built:"), "Symbol index built: 2 symbols extracted");

  // Only .md and .txt files of the folder itself.
  EXPECT_EQ(paths_for("enterprise"), std::vector<std::string>{"pricing.md"});
  // A heading's words find the chunks under it.
  EXPECT_EQ(paths_for("discounts"), std::vector<std::string>{"pricing.md"});

  write("meeting.txt", "Moved to Wednesday.\n");
  EXPECT_TRUE(eventually("wednesday", {"meeting.txt"}));
  EXPECT_TRUE(eventually("tuesday", {}));
  write("added.md", "Wednesday is also the day of the review.\n");
  EXPECT_TRUE(eventually("review", {"added.md"}));
  fs::remove(dir_ / "pricing.md");
  EXPECT_TRUE(eventually("enterprise", {}));

  auto status = run(dir_, {"workspace", "status"});
  ASSERT_EQ(status.code, 0) << status.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(status.out, m,
                                std::regex("(^|\n)Last updated: (\\d{4})-(\\d{2})-(\\d{2}) "
                                           "(\\d{2}):(\\d{2}):(\\d{2})\n")))
      << status.out;
  // Local time, close to now.
  std::tm tm{};
  tm.tm_year = std::stoi(m[2]) - 1900;
  tm.tm_mon = std::stoi(m[3]) - 1;
  tm.tm_mday = std::stoi(m[4]);
  tm.tm_hour = std::stoi(m[5]);
  tm.tm_min = std::stoi(m[6]);
  tm.tm_sec = std::stoi(m[7]);
  tm.tm_isdst = -1;
  EXPECT_LT(std::abs(std::difftime(std::mktime(&tm), std::time(nullptr))), 120.0) << status.out;

  EXPECT_EQ(watch.stop(SIGTERM), 0);
  // The index holds the documents' text: whatever the caller's umask, only the owner reads it.
  for (const auto& entry : fs::recursive_directory_iterator(dir_ / ".grepai")) {
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << entry.path();
  }
  struct stat st {};
  ASSERT_EQ(::lstat((dir_ / ".grepai").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
}

// A restart over an index that is current reads nothing again: those files are unchanged,
// not skipped, so that a file that really was left out stands out.
TEST_F(Grepai, AScanCountsUnchangedFilesApartFromSkippedOnes) {
  write("a.md", "alpha\n");
  write("b.txt", "beta\n");
  ASSERT_EQ(run(dir_, {"init"}).code, 0);
  {
    Watch first(dir_);
    EXPECT_EQ(first.wait_line("Initial scan complete:"),
              "Initial scan complete: 2 files indexed, 2 chunks created, 0 files removed, 0 skipped, 0 unchanged");
    EXPECT_EQ(first.stop(SIGTERM), 0);
  }
  write("b.txt", "beta, changed\n");
  Watch again(dir_);
  EXPECT_EQ(again.wait_line("Initial scan complete:"),
            "Initial scan complete: 1 files indexed, 1 chunks created, 0 files removed, 0 skipped, 1 unchanged");
}

// A file with a stray byte is indexed whole, the byte replaced, and the watcher says so; the
// same when it changes while watched.
TEST_F(Grepai, AFileWithInvalidUtf8IsIndexedWithTheBadBytesReplaced) {
  write("latin1.md", "# Caf\xe9\n\nThe okapi menu.\n");
  ASSERT_EQ(run(dir_, {"init"}).code, 0);
  Watch watch(dir_);
  EXPECT_EQ(watch.wait_line("Replaced "),
            "Replaced invalid UTF-8 bytes in latin1.md with U+FFFD; the rest of it is indexed");
  EXPECT_EQ(watch.wait_line("Initial scan complete:"),
            "Initial scan complete: 1 files indexed, 1 chunks created, 0 files removed, 0 skipped, 0 unchanged");
  auto hits = search("okapi");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["path"], "latin1.md");
  EXPECT_THAT(hits[0]["content"].get<std::string>(), HasSubstr("Caf\xef\xbf\xbd"));

  write("later.txt", "walrus \xff\xfe notes\n");
  EXPECT_EQ(watch.wait_line("Replaced "),
            "Replaced invalid UTF-8 bytes in later.txt with U+FFFD; the rest of it is indexed");
  EXPECT_TRUE(eventually("walrus", {"later.txt"}));
}

TEST_F(Grepai, SearchTakesTheArgumentAfterSearchAsTheQuery) {
  write("notes.md", "The x factor.\n\nLimit your answers.\n");
  for (int i = 0; i < 6; ++i) write("budget" + std::to_string(i) + ".md", std::string(i + 1, 'w') + " budget budget");
  ASSERT_EQ(run(dir_, {"init"}).code, 0);
  Watch watch(dir_);
  ASSERT_THAT(watch.wait_line("Symbol index built:"), StartsWith("Symbol index built:"));

  EXPECT_EQ(paths_for("-x"), std::vector<std::string>{"notes.md"});
  EXPECT_EQ(paths_for("--limit"), std::vector<std::string>{"notes.md"});
  for (const char* syntax : {"\"unbalanced", "NEAR(", "col:x*", "AND", ")(", "\\"}) {
    auto r = run(dir_, {"search", syntax, "--limit", "5", "--json"});
    EXPECT_EQ(r.code, 0) << syntax << ": " << r.err;
  }

  // At most N hits, best first, with exactly the three fields in this order.
  auto hits = nlohmann::ordered_json::parse(run(dir_, {"search", "budget", "--limit", "3", "--json"}).out);
  ASSERT_EQ(hits.size(), 3u);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : hits[i].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "content", "score"}));
    EXPECT_TRUE(hits[i]["score"].is_number());
    if (i > 0) {
      EXPECT_GE(hits[i - 1]["score"].get<double>(), hits[i]["score"].get<double>());
    }
  }

  // A pasted transcript of 100 kB, many lines, as one query; its last word still counts.
  std::string transcript;
  while (transcript.size() < 100'000) transcript += "et puis — on a parlé d'autre chose, ok?\r\n";
  transcript += "And that factor?";
  auto r = run(dir_, {"search", transcript, "--limit", "5", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto long_hits = json::parse(r.out);
  ASSERT_EQ(long_hits.size(), 1u) << r.out;
  EXPECT_EQ(long_hits[0]["path"], "notes.md");
}

TEST_F(Grepai, AnIndexThatCannotBeReadIsReportedAsSuch) {
  write("a.md", "# Alpha\n\nalpha words here\n");
  for (int i = 0; i < 200; ++i) write("f" + std::to_string(i) + ".md", "filler text number " + std::to_string(i));
  auto missing = run(dir_, {"search", "alpha", "--limit", "5", "--json"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_THAT(missing.err, StartsWith("Error: failed to load index: "));

  {
    Watch watch(dir_);
    ASSERT_THAT(watch.wait_line("Symbol index built:"), StartsWith("Symbol index built:"));
    EXPECT_EQ(watch.stop(SIGTERM), 0);
  }
  fs::path index = dir_ / ".grepai" / "index.gob";
  auto whole = fs::file_size(index);
  std::string saved;
  {
    std::ifstream in(index, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    saved = s.str();
  }
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"cut at a page boundary", saved.substr(0, (whole / 2) / 4096 * 4096)},
      {"cut mid-page", saved.substr(0, whole - 100)},
      {"only the header", saved.substr(0, 100)},
      {"empty", ""},
      {"not a database", std::string(8192, 'x')},
  };
  for (const auto& c : cases) {
    std::ofstream(index, std::ios::binary | std::ios::trunc) << c.bytes;
    auto r = run(dir_, {"search", "alpha", "--limit", "5", "--json"});
    EXPECT_EQ(r.code, 1) << c.what;
    EXPECT_EQ(r.err, "Error: failed to decode index: unexpected EOF\n") << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_THAT(run(dir_, {"workspace", "status"}).out, ::testing::Not(HasSubstr("Last updated"))) << c.what;
  }

  // The watcher replaces what it cannot read.
  Watch watch(dir_);
  EXPECT_THAT(watch.wait_line("Initial scan complete:"), StartsWith("Initial scan complete: 201 files indexed"));
  EXPECT_EQ(paths_for("alpha"), std::vector<std::string>{"a.md"});
}

TEST_F(Grepai, OneWatcherPerFolderThatSurvivesItsIndexBeingDeleted) {
  write("a.md", "alpha\n");
  ASSERT_EQ(run(dir_, {"init"}).code, 0);
  Watch watch(dir_);
  ASSERT_THAT(watch.wait_line("Symbol index built:"), StartsWith("Symbol index built:"));

  auto second = run(dir_, {"watch"});
  EXPECT_EQ(second.code, 1);
  EXPECT_THAT(second.err, StartsWith("Error: "));
  EXPECT_THAT(second.err, HasSubstr("already running"));

  // What the shell's index repair deletes; the index alone; the whole .grepai folder.
  const fs::path state = dir_ / ".grepai";
  for (const auto& victims : std::vector<std::vector<fs::path>>{
           {state / "index.gob", state / "symbols.gob", state / "index.gob.lock"}, {state / "index.gob"}, {state}}) {
    for (const auto& path : victims) {
      // Moved aside first: the watcher may be writing into the folder while it is emptied.
      // A file may be gone already: once one index file goes the watcher replaces both,
      // and it may rebuild again as the rest go.
      fs::path gone = dir_ / "gone";
      std::error_code ec;
      fs::rename(path, gone, ec);
      if (ec == std::errc::no_such_file_or_directory) continue;
      ASSERT_FALSE(ec) << path << ": " << ec.message();
      fs::remove_all(gone);
    }
    // A rebuild over new files indexes a.md again. (A lost lock alone is retaken over the
    // intact files, which then report it unchanged; such a line can come late, so the
    // checks below go through the search, not through the order of the lines.)
    EXPECT_THAT(watch.wait_line("Initial scan complete: 1 files indexed"),
                StartsWith("Initial scan complete: 1 files indexed"));
    EXPECT_TRUE(eventually("alpha", {"a.md"}));
    write("b.md", "alpha again\n");
    EXPECT_TRUE(eventually("alpha", {"a.md", "b.md"}) || eventually("alpha", {"b.md", "a.md"}));
    fs::remove(dir_ / "b.md");
    EXPECT_TRUE(eventually("alpha", {"a.md"}));
    // Still the one watcher: the rebuilt lock is held.
    EXPECT_EQ(run(dir_, {"watch"}).code, 1);
  }
}

// A folder removed whole loses its index first, as `rm -r` removes it: the watcher must end,
// not make the folder again to watch a place nobody uses.
TEST_F(Grepai, AWatcherEndsWhenItsWholeFolderIsRemoved) {
  write("a.md", "alpha\n");
  Watch watch(dir_);
  ASSERT_THAT(watch.wait_line("Initial scan complete"), StartsWith("Initial scan complete"));
  std::error_code ec;
  for (int attempt = 0; attempt < 50 && fs::exists(dir_); ++attempt) {
    fs::remove_all(dir_, ec);
    if (ec) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(watch.ends_within(std::chrono::seconds(20)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(Grepai, StopSignalsEndTheWatcherCleanly) {
  write("a.md", "alpha\n");
  for (int signal : {SIGTERM, SIGINT}) {
    Watch watch(dir_);
    ASSERT_THAT(watch.wait_line("Symbol index built:"), StartsWith("Symbol index built:"));
    EXPECT_EQ(watch.stop(signal), 0) << strsignal(signal);
  }
  // The lock went with the process: a new watcher starts.
  Watch next(dir_);
  EXPECT_THAT(next.wait_line("Symbol index built:"), StartsWith("Symbol index built:"));
}

}  // namespace
