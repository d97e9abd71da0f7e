// The reference search tool on a folder of 2,000 Markdown files (about 20 MB):
//   search: `grepai search WORD --limit 10 --json` against `grep -r -i -F -l WORD` over the
//           same documents (the index folder excluded, so grep reads only what is indexed);
//   build:  `grepai watch` until its initial scan is reported, against `cat` of every file.
// Both sides run as processes with warm file caches; each figure is a median, in wall time
// and in the process's CPU time (user + system, from wait4), which a busy machine disturbs
// less.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/modules/measure.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 2000;
constexpr std::size_t kFileBytes = 10'000;
constexpr const char* kWord = "quarterly";
constexpr int kFilesWithWord = 25;

void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(1);
}

/// Notes-like Markdown from a vocabulary with a few very common and many rare words.
void make_corpus(const fs::path& dir) {
  std::mt19937 rng(42);
  const char* syllables[] = {"ka", "lo", "mi", "ren", "to", "sa", "vel", "nor", "pi", "dus", "ar", "en", "qui", "ta"};
  std::vector<std::string> vocabulary;
  for (int i = 0; i < 20000; ++i) {
    std::string w;
    int n = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < n; ++k) w += syllables[rng() % 14];
    vocabulary.push_back(w + (i % 7 == 0 ? std::to_string(i) : ""));
  }
  std::vector<std::string> common = {"the", "a", "of", "and", "to", "in", "is", "for", "meeting", "client", "plan"};
  std::set<int> with_word;
  while (static_cast<int>(with_word.size()) < kFilesWithWord) with_word.insert(static_cast<int>(rng() % kFiles));
  std::geometric_distribution<int> rank(0.0008);
  for (int f = 0; f < kFiles; ++f) {
    std::string text = "# Notes " + std::to_string(f) + "\n\n";
    int words_in_paragraph = 0;
    while (text.size() < kFileBytes) {
      if (words_in_paragraph == 0 && rng() % 5 == 0) text += "## " + vocabulary[rng() % vocabulary.size()] + "\n\n";
      text += rng() % 3 == 0 ? common[rng() % common.size()] : vocabulary[std::min<int>(rank(rng), 19999)];
      if (with_word.count(f) && rng() % 400 == 0) text += std::string(" ") + (rng() % 2 ? "Quarterly" : kWord);
      text += ++words_in_paragraph % 60 == 0 ? ".\n\n" : " ";
      if (words_in_paragraph % 60 == 0) words_in_paragraph = 0;
    }
    if (with_word.count(f) && text.find("uarterly") == std::string::npos) text += std::string(" ") + kWord + "\n";
    std::ofstream(dir / ("note" + std::to_string(f) + ".md"), std::ios::binary) << text;
  }
}

struct Run {
  double seconds = 0;  // wall
  double cpu = 0;      // the child's user + system time
  std::string out;
  int code = -1;
};

double cpu_of(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

/// Runs argv in `cwd` to its end, reading its standard output.
Run run(const std::vector<std::string>& args, const fs::path& cwd) {
  int out[2];
  if (::pipe(out) != 0) die("pipe");
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  Run r;
  double t0 = bench::wall_seconds();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  char buffer[1 << 16];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) r.out.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  r.seconds = bench::wall_seconds() - t0;
  r.cpu = cpu_of(usage);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

/// A fresh index: `grepai watch` from its start to its "Symbol index built" line (the CPU
/// time is the watcher's whole life, which ends right after).
Run build_index(const fs::path& dir) {
  fs::remove_all(dir / ".grepai");
  int out[2];
  if (::pipe(out) != 0) die("pipe");
  double t0 = bench::wall_seconds();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execl(GREPAI_BIN, "grepai", "watch", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  while (text.find("Symbol index built:") == std::string::npos) {
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) die("grepai watch ended before its initial scan: " + text);
    text.append(buffer, static_cast<std::size_t>(n));
  }
  Run r;
  r.seconds = bench::wall_seconds() - t0;
  ::kill(pid, SIGTERM);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  ::close(out[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("grepai watch did not exit cleanly on SIGTERM");
  r.cpu = cpu_of(usage);
  return r;
}

/// Medians of wall and CPU time over `reps` runs after one warm-up.
std::pair<double, double> medians(int reps, const std::function<Run()>& once) {
  once();
  std::vector<double> wall, cpu;
  for (int i = 0; i < reps; ++i) {
    auto r = once();
    wall.push_back(r.seconds);
    cpu.push_back(r.cpu);
  }
  return {bench::median(wall), bench::median(cpu)};
}

}  // namespace

int main() {
  char pattern[] = "/tmp/pellaro-bench-grepai-XXXXXX";
  if (!::mkdtemp(pattern)) die("mkdtemp");
  fs::path dir = pattern;
  make_corpus(dir);
  std::uintmax_t bytes = 0;
  std::vector<std::string> cat = {"cat"};
  for (const auto& entry : fs::directory_iterator(dir)) {
    bytes += entry.file_size();
    cat.push_back(entry.path().string());
  }
  std::printf("corpus: %d Markdown files, %.1f MB, \"%s\" in %d of them\n", kFiles, static_cast<double>(bytes) / 1e6,
              kWord, kFilesWithWord);

  auto build = medians(3, [&] { return build_index(dir); });
  auto read_all = medians(5, [&] { return run(cat, dir); });
  bench::report("grepai index build, wall (2,000 files)",
                "grepai watch until its initial scan is reported; median of 3", "grepai watch, initial scan",
                build.first, "cat of every file", read_all.first, "s");
  bench::report("grepai index build, CPU", "user + system time of each process", "grepai watch, initial scan",
                build.second, "cat of every file", read_all.second, "s");

  // Leave one index for the searches.
  build_index(dir);
  auto grep_args = std::vector<std::string>{"grep", "-r", "-i", "-F", "-l", "--exclude-dir=.grepai", kWord, "."};
  auto search_args = std::vector<std::string>{GREPAI_BIN, "search", kWord, "--limit", "10", "--json"};
  // Both find the same files.
  auto grepped = run(grep_args, dir);
  auto all_hits = run({GREPAI_BIN, "search", kWord, "--limit", "1000", "--json"}, dir);
  if (all_hits.code != 0 || grepped.code != 0) die("a search failed: " + all_hits.out);
  std::set<std::string> grep_files, grepai_files;
  for (std::size_t at = 0, nl; (nl = grepped.out.find('\n', at)) != std::string::npos; at = nl + 1)
    grep_files.insert(fs::path(grepped.out.substr(at, nl - at)).filename().string());
  for (std::size_t at = 0; (at = all_hits.out.find("\"path\":\"", at)) != std::string::npos;) {
    at += 8;
    grepai_files.insert(all_hits.out.substr(at, all_hits.out.find('"', at) - at));
  }
  std::printf("files found: grep %zu, grepai %zu, %s\n", grep_files.size(), grepai_files.size(),
              grep_files == grepai_files ? "the same files" : "DIFFERENT files");

  auto searched = medians(21, [&] { return run(search_args, dir); });
  auto grep = medians(21, [&] { return run(grep_args, dir); });
  bench::report("grepai search, wall (2,000 files, 20 MB)", "one process per search, warm caches; median of 21",
                "grepai search --limit 10 --json", searched.first, "grep -r -i -F -l", grep.first, "s");
  bench::report("grepai search, CPU", "user + system time of each process", "grepai search --limit 10 --json",
                searched.second, "grep -r -i -F -l", grep.second, "s");
  fs::remove_all(dir);
  return grep_files == grepai_files ? 0 : 1;
}
