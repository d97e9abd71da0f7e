// plugin:sql|select of 20,000 message rows against the sqlite3 command-line shell's
// `-json` output of the same query on the same file, in the same run. There is no page
// here: the call goes through App::dispatch of a headless application (the service's
// queue, the blocking pool, the main-thread reply) and the reply is serialised to the
// JSON text a page would receive.
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>

#include "bench/modules/measure.h"
#include "shell/main_thread.h"
#include "tests/support/test_app.h"

// main starts a headless application, lets the load command create the schema, fills the database
// file through a separate SQLite connection, and then times one query in alternating pairs. One
// half of a pair is through_dispatch, the other through_cli; both hand back a Sample, and main
// keeps the medians. The order matters: populate needs the tables to exist, and its commit has to
// come before either reader runs. A failed step ends the process with status 1 before any report
// is printed.
extern char** environ;

namespace {

using shell::json;

constexpr int kRows = 20'000;
constexpr int kReps = 7;
constexpr const char* kDb = "sqlite:pellaro.db";
// Must hold exactly one question mark: dispatch binds it from `values`, while through_cli replaces
// the first one found in the text.
constexpr const char* kQuery = "SELECT * FROM messages WHERE conversation_id = ? ORDER BY timestamp ASC";
// Repeated as a literal in populate's conversation row, so change both. through_cli puts it
// between single quotes unescaped, so it must not contain one.
constexpr const char* kConversation = "conv-0001";

void check(int rc, sqlite3* db, const char* what) {
  // Three codes pass because open, exec and prepare return SQLITE_OK, while a finished insert step
  // returns SQLITE_DONE.
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

/// One long conversation: 20,000 alternating user/assistant messages of a few hundred
/// characters (some non-ASCII, some with quotes), a tenth with attached files.
void populate(const std::string& file) {
  sqlite3* db = nullptr;
  check(sqlite3_open(file.c_str(), &db), db, "open");
  // One transaction spans all the inserts; otherwise each row would be committed on its own, which
  // is far slower.
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  check(sqlite3_exec(db,
                     "INSERT INTO conversations (id, title, created_at, updated_at) VALUES "
                     "('conv-0001', 'Quarterly review call', 1765000000000, 1765000000000)",
                     nullptr, nullptr, nullptr),
        db, "conversation");
  sqlite3_stmt* insert = nullptr;
  // With no column list, the six values follow the table's own column order, so a migration that
  // adds or moves a column breaks this.
  check(sqlite3_prepare_v2(db, "INSERT INTO messages VALUES (?, ?, ?, ?, ?, ?)", -1, &insert, nullptr), db, "prepare");
  static const char* phrases[] = {"We reviewed the \"pipeline\" numbers for Q3. ", "The customer in Zürich wants a demo. ",
                                  "Action item: send the follow-up by Friday. ", "Revenue grew 12% — above plan. ",
                                  "Can you summarise what they said about pricing? ", "Risks: hiring, churn, and timing.\n"};
  // The fixed seed gives the same texts, and so comparable byte counts, on every run.
  std::mt19937 rng(3);
  for (int i = 0; i < kRows; ++i) {
    std::string id = "msg-" + std::to_string(100000 + i);
    std::string content;
    for (int n = 3 + static_cast<int>(rng() % 10); n > 0; --n) content += phrases[rng() % 6];
    // SQLITE_TRANSIENT makes SQLite copy the text. Bindings survive sqlite3_reset, but `id` and
    // `content` die at the end of each pass.
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, kConversation, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, i % 2 ? "assistant" : "user", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 4, content.c_str(), -1, SQLITE_TRANSIENT);
    // Timestamps rise by 1,500 per row, so ORDER BY meets no ties: row 2 gets 1765000003000.
    sqlite3_bind_int64(insert, 5, 1765000000000 + i * 1500);
    // Multiples of ten are even, so attachments fall on user rows only. The null must be bound
    // explicitly, or the previous attachment would carry over to the next nine rows.
    if (i % 10 == 0)
      sqlite3_bind_text(insert, 6, R"([{"name":"notes.pdf","size":48213}])", -1, SQLITE_STATIC);
    else
      sqlite3_bind_null(insert, 6);
    check(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

struct Sample {
  double wall = 0, cpu = 0;
  std::size_t bytes = 0;
};

/// The command as the page sends it, waited for on the main thread, reply made the text the
/// page would receive (to_json_text, as the bridge does).
Sample through_dispatch(pellaro::testing::TestApp& t) {
  Sample s;
  // Process-wide CPU time, because the query may run on a pool thread rather than this one.
  double w0 = bench::wall_seconds(), c0 = bench::process_cpu_seconds();
  std::atomic<bool> done{false};
  bool ok = false;
  std::string text;
  t.app().dispatch("plugin:sql|select", {{"db", kDb}, {"query", kQuery}, {"values", {kConversation}}}, "main",
                   [&](bool answer_ok, const json& value) {
                     // `value` is captured by copy because the reference may be gone when the
                     // posted task runs. Serialising happens inside that task, so it counts in the
                     // measured time.
                     shell::MainThread::post([&, answer_ok, value] {
                       ok = answer_ok;
                       text = shell::to_json_text(value);
                       done = true;
                     });
                   });
  shell::MainThread::pump_until([&] { return done.load(); }, std::chrono::seconds(60));
  s.wall = bench::wall_seconds() - w0;
  s.cpu = bench::process_cpu_seconds() - c0;
  // If pumping ends without a reply, `ok` is still false. The size test is only a lower bound,
  // since 20,000 rows cannot fit in fewer characters; main checks the exact count once.
  if (!ok || text.size() < static_cast<std::size_t>(kRows)) {
    std::fprintf(stderr, "select failed: %s\n", text.substr(0, 300).c_str());
    std::exit(1);
  }
  s.bytes = text.size();
  return s;
}

/// `sqlite3 -json FILE QUERY`, its output read to the end through a pipe.
Sample through_cli(const std::string& file) {
  std::string query = std::string(kQuery);
  query.replace(query.find('?'), 1, std::string("'") + kConversation + "'");
  int out[2];
  if (::pipe(out) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string readonly = "-readonly";
  std::string json_flag = "-json";
  std::vector<char*> argv = {const_cast<char*>("sqlite3"), readonly.data(), json_flag.data(),
                             const_cast<char*>(file.c_str()), query.data(), nullptr};
  Sample s;
  // This counter includes a child only after it has been waited for, so the closing reading must
  // follow waitpid.
  double w0 = bench::wall_seconds(), c0 = bench::children_cpu_seconds();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start sqlite3\n");
    std::exit(1);
  }
  ::close(out[1]);
  char buffer[1 << 16];
  // The read loop ends only when every write end is closed, hence the parent's close above.
  // Draining before waitpid also matters: a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) s.bytes += static_cast<std::size_t>(n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  s.wall = bench::wall_seconds() - w0;
  s.cpu = bench::children_cpu_seconds() - c0;
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "sqlite3 failed\n");
    std::exit(1);
  }
  return s;
}

}  // namespace

int main() {
  auto hooks = pellaro::SetupHooks::defaults();
  // Hooks are replaced by no-ops before TestApp is constructed from them.
  hooks.init_autostart = [](shell::App&) {};
  hooks.init_global_shortcuts = [](shell::App&) {};
  pellaro::testing::TestApp t(hooks);
  // The page's load applies the migrations to the file before anything else.
  if (!t.call("plugin:sql|load", {{"db", kDb}}).ok) {
    std::fprintf(stderr, "plugin:sql|load failed\n");
    return 1;
  }
  // The file name must match the one in kDb, or the two sides would read different databases.
  const std::string file = (t.app().app_config_dir() / "pellaro.db").string();
  populate(file);

  auto check_reply = t.call("plugin:sql|select", {{"db", kDb}, {"query", kQuery}, {"values", {kConversation}}});
  if (!check_reply.ok || check_reply.value.size() != static_cast<std::size_t>(kRows)) {
    std::fprintf(stderr, "select answered %zu rows\n", check_reply.value.size());
    return 1;
  }
  std::vector<double> app_wall, app_cpu, cli_wall, cli_cpu;
  std::size_t app_bytes = 0, cli_bytes = 0;
  // Runs kReps + 1 pairs and drops the first: eight pairs, seven kept, so the median is a real
  // sample.
  for (int i = 0; i <= kReps; ++i) {  // alternating; the first pair warms the caches
    Sample a = through_dispatch(t);
    Sample c = through_cli(file);
    if (i == 0) continue;
    app_wall.push_back(a.wall * 1e3), app_cpu.push_back(a.cpu * 1e3), app_bytes = a.bytes;
    cli_wall.push_back(c.wall * 1e3), cli_cpu.push_back(c.cpu * 1e3), cli_bytes = c.bytes;
  }
  std::printf("[sql] %d rows; reply text %zu bytes, sqlite3 -json output %zu bytes\n", kRows, app_bytes, cli_bytes);
  std::string method = std::string("\"") + kQuery + "\" on one file of 20,000 messages; App::dispatch on the headless "
                       "backend (no page) + the reply's page text vs spawning sqlite3 -readonly -json and reading its output; "
                       "median of " + std::to_string(kReps) + " alternating runs";
  // The printed ratio is measured over baseline: 30 ms against 60 ms gives 0.5000, so below 1
  // means dispatch was faster.
  bench::report("plugin:sql|select 20,000 rows, wall clock", method, "plugin:sql|select via App::dispatch",
                bench::median(app_wall), "sqlite3 -json (process start included)", bench::median(cli_wall), "ms");
  bench::report("plugin:sql|select 20,000 rows, CPU", method, "plugin:sql|select, CPU of this process",
                bench::median(app_cpu), "sqlite3 -json, CPU of the child", bench::median(cli_cpu), "ms");
  return 0;
}
