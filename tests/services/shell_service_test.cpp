// "plugin:shell|..." with a stand-in grepai on PATH that records its argv and working folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/services/service_app.h"

namespace {

using services_test::ServiceApp;
using shell::json;
using ::testing::HasSubstr;

// Records "<cwd>\n" then each argument followed by a NUL byte; "watch" keeps running.
const char* kFakeGrepai = R"(#!/bin/sh
{ pwd; for a in "$@"; do printf '%s\0' "$a"; done; } > "$FAKE_GREPAI_LOG"
if [ "$1" = watch ]; then echo started; exec sleep 30; fi
echo "out line"
printf 'err line\npartial' >&2
exit 3
)";

class ShellService : public ::testing::Test {
 protected:
  // The member `t` is built before this runs, so the changed PATH reaches program lookups made
  // after construction, not any made while the application was being built.
  void SetUp() override {
    auto bin = t.app().app_data_dir().parent_path() / "bin";
    std::filesystem::create_directories(bin);
    {
      // Each temporary stream closes at the end of its statement. That matters because the kernel
      // can refuse to execute a file that is still open for writing.
      std::ofstream(bin / "grepai") << kFakeGrepai;
      std::ofstream(bin / "sh-like") << "#!/bin/sh\nexit 0\n";
    }
    // Files made by a stream have no execute bit. `sh-like` gets one too, so its refusal later
    // cannot be put down to a program that could not have run.
    for (const char* f : {"grepai", "sh-like"})
      std::filesystem::permissions(bin / f, std::filesystem::perms::owner_all);
    old_path_ = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
    log_ = bin / "grepai.log";
    ::setenv("FAKE_GREPAI_LOG", log_.c_str(), 1);
    // The folder has to exist before a command runs, because it is the child's working folder.
    // WithoutAReferencesFolderNothingRuns takes it away again.
    references_ = t.app().app_data_dir() / "references";
    std::filesystem::create_directories(references_);
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  /// What the stand-in saw: its working folder and its arguments.
  std::pair<std::string, std::vector<std::string>> seen() {
    // Call this after the child has ended, or the log may be incomplete. It consumes the log, so
    // each run allows one call.
    std::ifstream in(log_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    auto text = s.str();
    // The first line break ends the working folder. Later ones belong to arguments, which is why
    // those end in a NUL byte instead.
    auto nl = text.find('\n');
    std::vector<std::string> args;
    // An empty argument survives the split: for "search\0\0--limit\0" the second find returns
    // `start` itself, so an empty string is pushed and the scan moves on one byte.
    for (size_t start = nl + 1; start < text.size();) {
      auto end = text.find('\0', start);
      args.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    // Without this a later check could read the arguments of an earlier run.
    std::filesystem::remove(log_);
    return {text.substr(0, nl), args};
  }

  // Leaving out `options` sends an empty object, which is how the tests ask for the default
  // working folder.
  json request(const std::string& program, std::vector<std::string> args, json options = json::object()) {
    return {{"program", program}, {"args", args}, {"options", options}};
  }

  ServiceApp t;
  std::string old_path_;
  std::filesystem::path log_, references_;
};

TEST_F(ShellService, RunsTheAllowedArgumentListsVerbatim) {
  // A shell would split or expand this text. Finding it unchanged in argv shows that the query is
  // passed as one argument and not through a command line.
  const std::string query = "it's \"quoted\"; rm -rf / && $(reboot) `id` | *";
  // A pasted transcript: many lines, 100 kB, some of it not ASCII.
  std::string transcript;
  while (transcript.size() < 100'000) transcript += "Qu'est-ce que le client a demandé ?\r\nThe pricing, again.\n";
  // The search entries probe the edges of the accepted form: an empty query, a query that looks
  // like an option, line breaks, a very long text, and a limit with leading zeros, which must
  // arrive as "007" and not as 7.
  const std::vector<std::vector<std::string>> allowed = {{"version"},
                                                         {"init"},
                                                         {"watch"},
                                                         {"workspace", "status"},
                                                         {"search", query, "--limit", "5", "--json"},
                                                         {"search", "", "--limit", "10", "--json"},
                                                         {"search", "-x", "--limit", "007", "--json"},
                                                         {"search", "line one\nline two\n", "--limit", "5", "--json"},
                                                         {"search", transcript, "--limit", "20", "--json"}};
  for (const auto& args : allowed) {
    if (args[0] == "watch") continue;  // keeps running: see the spawn test
    SCOPED_TRACE(args[0]);
    auto reply = t.call("plugin:shell|execute", request("grepai", args, {{"cwd", references_.string()}}));
    ASSERT_TRUE(reply.ok) << reply.value;
    // A non-zero exit is still a successful reply that carries the code. The captured text keeps
    // its line breaks, and the unfinished last line of stderr is not dropped.
    EXPECT_EQ(reply.value,
              (json{{"code", 3}, {"signal", nullptr}, {"stdout", "out line\n"}, {"stderr", "err line\npartial"}}));
    auto [cwd, argv] = seen();
    // canonical() resolves symbolic links, so a temporary HOME reached through a link still
    // compares equal to the folder that the child prints.
    EXPECT_EQ(cwd, std::filesystem::canonical(references_).string());
    EXPECT_EQ(argv, args);
  }
  // Without a working folder the tool still runs in the references folder, never where
  // the application happens to run.
  ASSERT_TRUE(t.call("plugin:shell|execute", request("grepai", {"version"})).ok);
  EXPECT_EQ(seen().first, std::filesystem::canonical(references_).string());
  auto spawned = t.call("plugin:shell|spawn", request("grepai", {"init"}));
  ASSERT_TRUE(spawned.ok) << spawned.value;
  auto main = t.window("main");
  // The reply to a spawn is the child's pid, and the pid names the event on which its output and
  // its end arrive.
  auto event = "shell-child://" + std::to_string(spawned.value.get<int>());
  // A spawn answers while the child may still be running, so the log is read only after
  // "Terminated" has come in. Pumping lets the main thread deliver the events meanwhile.
  ASSERT_TRUE(shell::MainThread::pump_until(
      [&] {
        auto e = main->events(event);
        return !e.empty() && e.back().value["event"] == "Terminated";
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(seen().first, std::filesystem::canonical(references_).string());
}

TEST_F(ShellService, WithoutAReferencesFolderNothingRuns) {
  // SetUp made this folder. With it gone, the change of directory fails before the program starts.
  std::filesystem::remove_all(references_);
  for (const char* command : {"plugin:shell|execute", "plugin:shell|spawn"}) {
    auto reply = t.call(command, request("grepai", {"version"}));
    EXPECT_FALSE(reply.ok) << command;
    // The spawn reports this failure in its reply as well, not later through a "Terminated" event.
    EXPECT_THAT(reply.value.get<std::string>(), HasSubstr("cannot change to the working directory")) << command;
  }
  EXPECT_FALSE(std::filesystem::exists(log_)) << "nothing ran";
}

TEST_F(ShellService, RefusesEverythingElse) {
  // `error` is a part of the expected message, not the whole of it.
  struct Case {
    const char* name;
    json request;
    const char* error;
  };
  auto in_refs = json{{"cwd", references_.string()}};
  // Several limits look numeric to a loose check: "5\n" passes a pattern whose end anchor allows a
  // final line break, and U+0665 counts as a digit where Unicode digits are accepted. The limit
  // has to be ASCII digits from its first character to its last.
  const Case cases[] = {
      {"another program", request("sh-like", {"version"}), "program `sh-like` is not allowed"},
      {"a path to the program", request("/bin/sh", {"-c", "id"}), "not allowed"},
      {"extra argument", request("grepai", {"version", "--extra"}), "arguments are not allowed"},
      {"non-numeric limit", request("grepai", {"search", "q", "--limit", "5; id", "--json"}),
       "arguments are not allowed"},
      {"empty limit", request("grepai", {"search", "q", "--limit", "", "--json"}), "arguments are not allowed"},
      {"signed limit", request("grepai", {"search", "q", "--limit", "+5", "--json"}), "arguments are not allowed"},
      {"limit with a line break", request("grepai", {"search", "q", "--limit", "5\n", "--json"}),
       "arguments are not allowed"},
      {"limit in other digits", request("grepai", {"search", "q", "--limit", "\u0665", "--json"}),
       "arguments are not allowed"},
      {"query split in two", request("grepai", {"search", "a", "b", "--limit", "5", "--json"}),
       "arguments are not allowed"},
      {"missing --json", request("grepai", {"search", "q", "--limit", "5"}), "arguments are not allowed"},
      {"another folder", request("grepai", {"init"}, {{"cwd", "/tmp"}}), "working directory `/tmp` is not allowed"},
      {"a folder inside", request("grepai", {"init"}, {{"cwd", (references_ / ".grepai").string()}}), "is not allowed"},
      {"loader variables", request("grepai", {"version"}, {{"env", {{"LD_PRELOAD", "/tmp/x.so"}}}}), "cannot be set"},
  };
  for (const auto& c : cases) {
    // Both ways of starting a program must apply the same rules, so each case runs twice.
    for (const char* command : {"plugin:shell|execute", "plugin:shell|spawn"}) {
      SCOPED_TRACE(std::string(c.name) + " " + command);
      auto reply = t.call(command, c.request);
      EXPECT_FALSE(reply.ok);
      EXPECT_THAT(reply.value.get<std::string>(), HasSubstr(c.error));
    }
  }
  // Nothing in this test removes the log, so one check at the end covers all the cases above.
  EXPECT_FALSE(std::filesystem::exists(log_)) << "nothing ran";
  EXPECT_FALSE(t.call("plugin:shell|open", {{"path", "https://example.com"}}).ok);
  EXPECT_FALSE(t.call("plugin:shell|stdin_write", {{"pid", 1}, {"buffer", "x"}}).ok);
}

TEST_F(ShellService, SpawnStreamsToTheCallingWindowAndKillsOnlyItsChildren) {
  auto main = t.window("main");
  auto dashboard = t.window("dashboard");
  auto events = [&](std::shared_ptr<shell::HeadlessWindow> w, int pid) {
    std::vector<json> out;
    for (const auto& d : w->events("shell-child://" + std::to_string(pid))) out.push_back(d.value);
    return out;
  };
  // "Terminated" has to be the last event, so once this returns true the list for that child is
  // complete.
  auto terminated = [&](std::shared_ptr<shell::HeadlessWindow> w, int pid) {
    return shell::MainThread::pump_until(
        [&] {
          auto e = events(w, pid);
          return !e.empty() && e.back()["event"] == "Terminated";
        },
        std::chrono::seconds(10));
  };

  auto search =
      t.call("plugin:shell|spawn", request("grepai", {"workspace", "status"}, {{"cwd", references_.string()}}));
  ASSERT_TRUE(search.ok) << search.value;
  int pid = search.value.get<int>();
  ASSERT_TRUE(terminated(main, pid));
  // Streamed output comes line by line without the line break, unlike the text from `execute`.
  // "partial" has no line break and is sent when the stream ends.
  EXPECT_EQ(events(main, pid), (std::vector<json>{
                                   {{"event", "Stdout"}, {"payload", "out line"}},
                                   {{"event", "Stderr"}, {"payload", "err line"}},
                                   {{"event", "Stderr"}, {"payload", "partial"}},
                                   {{"event", "Terminated"}, {"payload", {{"code", 3}, {"signal", nullptr}}}},
                               }));
  EXPECT_TRUE(events(dashboard, pid).empty());
  EXPECT_FALSE(t.call("plugin:shell|kill", {{"pid", pid}}).ok) << "an ended child is no longer ours";

  auto watch = t.call("plugin:shell|spawn", request("grepai", {"watch"}, {{"cwd", references_.string()}}), "dashboard");
  ASSERT_TRUE(watch.ok) << watch.value;
  int watch_pid = watch.value.get<int>();
  // Passed on to kill(), 0 would signal the test's own process group and -1 every process it may
  // signal, so the pid must be checked against the service's children first.
  for (int foreign : {static_cast<int>(::getpid()), 1, 0, -1}) {
    auto reply = t.call("plugin:shell|kill", {{"pid", foreign}});
    EXPECT_FALSE(reply.ok) << foreign;
  }
  // The dashboard started this child and the main window ends it: a running child can be killed
  // from another window.
  ASSERT_TRUE(t.call("plugin:shell|kill", {{"pid", watch_pid}}).ok);
  ASSERT_TRUE(terminated(dashboard, watch_pid));
  // A child ended by a signal has no exit code, so `code` is null and `signal` is 9, SIGKILL.
  EXPECT_EQ(events(dashboard, watch_pid).back()["payload"], (json{{"code", nullptr}, {"signal", 9}}));
}

// exit_app ends the loop with 0 at once, even with a child of `execute` and a watcher
// running (both would take 30 s): the windows go first, then the children are killed.
TEST_F(ShellService, ExitAppEndsTheLoopPromptlyAndKillsTheChildren) {
  // The probe looks at the window list at the moment services are stopped, which shows the order
  // of the shutdown from inside it.
  struct Probe : shell::Service {
    shell::App* app = nullptr;
    bool windows_gone_at_stop = false;
    std::string name() const override { return "exit-probe"; }
    void handle(shell::App&, const std::string&, const shell::Invoke& call) override { call.reject("no"); }
    void stop(shell::App& a) override { windows_gone_at_stop = a.window_labels().empty(); }
  };
  auto probe = std::make_shared<Probe>();
  t.app().register_service(probe);

  auto watch = t.call("plugin:shell|spawn", request("grepai", {"watch"}, {{"cwd", references_.string()}}));
  ASSERT_TRUE(watch.ok) << watch.value;
  int watch_pid = watch.value.get<int>();
  // This uses dispatch because call waits for the answer, and the child sleeps for 30 s. The
  // callback captures nothing, so it may run late.
  t.app().dispatch("plugin:shell|execute", request("grepai", {"watch"}), "main", [](bool, const json&) {});
  // The execute child has started once it has written its log.
  ASSERT_TRUE(shell::MainThread::pump_until([&] { return std::filesystem::exists(log_); }, std::chrono::seconds(10)));

  auto start = std::chrono::steady_clock::now();
  // The exit is posted so that it runs inside the loop started on the next line, as a page's call
  // would.
  shell::MainThread::post([&] { t.app().dispatch("exit_app", json::object(), "main", [](bool, const json&) {}); });
  EXPECT_EQ(shell::MainThread::run_loop(), 0);
  t.app().shut_down();
  auto took = std::chrono::steady_clock::now() - start;
  // The limit is half of the children's 30 s sleep, so waiting for either of them to finish by
  // itself would break it.
  EXPECT_LT(took, std::chrono::seconds(15)) << "the exit waited for the children";
  EXPECT_TRUE(probe->windows_gone_at_stop);
  EXPECT_TRUE(t.app().window_labels().empty());
  // The watcher is gone (reaped by its reader); the execute child ended before the
  // runtime could stop, or the exit would have taken its 30 s.
  EXPECT_TRUE(shell::MainThread::pump_until([&] { return ::kill(watch_pid, 0) != 0; }, std::chrono::seconds(10)));
}

}  // namespace
