// Launch at login of the assembled application: the XDG entry it writes starts this program
// as this run was started (the same backend address, or the launcher that started the run).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

#include "app/login_start.h"
#include "shell/error.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_app.h"

namespace {

using pellaro::testing::TestApp;
using ::testing::HasSubstr;

/// Sets (or, with nullopt, unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The old value is copied before the change, because setenv and unsetenv may invalidate the
  // pointer that getenv returned.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // A variable that was unset before is unset again, not left as an empty string. Objects in one
  // scope are undone in reverse order.
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Looks the folder up on each call, so it follows the home in force at that moment.
// XDG_CONFIG_HOME must be set, since a path cannot be built from a null pointer.
std::filesystem::path entry_file() {
  return std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" / "com.pellaro.app.desktop";
}

// The temporary stream closes at the end of its statement, so the content is written before the
// permissions change. That lets a file be made without the right to run it.
std::filesystem::path make_file(const std::filesystem::path& path, std::filesystem::perms perms) {
  std::ofstream(path) << "#!/bin/sh\n";
  std::filesystem::permissions(path, perms);
  return path;
}

// Both variables are removed first, since either one in the developer's own environment would
// change the Exec line checked below.
TEST(Autostart, RoundTripOfTheEntryForTheRunningProgram) {
  ScopedEnv no_address("VITE_API_BASE_URL", std::nullopt);
  ScopedEnv no_launcher("PELLARO_LAUNCHER", std::nullopt);
  TestApp t;
  EXPECT_EQ(t.call("plugin:autostart|is_enabled").value, false);
  ASSERT_TRUE(t.call("plugin:autostart|enable").ok);
  EXPECT_EQ(t.call("plugin:autostart|is_enabled").value, true);
  auto text = pellaro::testing::read_file(entry_file());
  auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The newlines on both sides pin the whole line: the quoted program and nothing else, with no
  // env prefix.
  EXPECT_THAT(text, HasSubstr("\nExec=\"" + self + "\"\n"));
  EXPECT_THAT(text, HasSubstr("[Desktop Entry]\nType=Application\n"));
  ASSERT_TRUE(t.call("plugin:autostart|disable").ok);
  EXPECT_FALSE(std::filesystem::exists(entry_file()));
  EXPECT_EQ(t.call("plugin:autostart|is_enabled").value, false);
  EXPECT_TRUE(t.call("plugin:autostart|disable").ok) << "nothing to remove is fine";
}

// The three blocks share one application and one entry file, so each enable overwrites what the
// block before wrote, and the last block relies on the launcher entry of the second.
TEST(Autostart, TheWrittenEntryStartsThisRunsBackendOrLauncher) {
  pellaro::testing::TempHome home;
  // The link names the running test binary, which is the program the entry has to start here.
  auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  auto launcher = make_file(home.path() / "start", std::filesystem::perms::owner_all).string();
  TestApp t;
  {
    // a login start without the address would reach the build's default backend instead
    ScopedEnv address("VITE_API_BASE_URL", "http://127.0.0.1:9911");
    ScopedEnv no_launcher("PELLARO_LAUNCHER", std::nullopt);
    ASSERT_TRUE(t.call("plugin:autostart|enable").ok);
    EXPECT_THAT(pellaro::testing::read_file(entry_file()),
                HasSubstr("\nExec=env \"VITE_API_BASE_URL=http://127.0.0.1:9911\" \"" + self + "\"\n"));
  }
  {
    // scripts/start: it starts the local fake backend again, then this program
    ScopedEnv address("VITE_API_BASE_URL", "http://127.0.0.1:8787");
    // Both variables are set, yet the expected line holds the launcher alone, as the launcher sets
    // up the backend address itself.
    ScopedEnv with_launcher("PELLARO_LAUNCHER", launcher);
    ASSERT_TRUE(t.call("plugin:autostart|enable").ok);
    EXPECT_THAT(pellaro::testing::read_file(entry_file()), HasSubstr("\nExec=\"" + launcher + "\"\n"));
  }
  {
    // The path lies in the temporary home but was never created. The enable must fail before it
    // touches the entry file.
    ScopedEnv bad_launcher("PELLARO_LAUNCHER", (home.path() / "missing").string());
    auto refused = t.call("plugin:autostart|enable");
    EXPECT_FALSE(refused.ok);
    EXPECT_THAT(refused.value.dump(), HasSubstr("PELLARO_LAUNCHER"));
    EXPECT_THAT(pellaro::testing::read_file(entry_file()), HasSubstr(launcher)) << "the entry before stays";
    EXPECT_EQ(t.call("plugin:autostart|is_enabled").value, true);
    // The bad launcher is still in the environment at this point, so removal must not depend on a
    // valid one.
    ASSERT_TRUE(t.call("plugin:autostart|disable").ok) << "a refused launcher does not stop the removal";
    EXPECT_FALSE(std::filesystem::exists(entry_file()));
  }
}

// Calls login_start_entry directly with a made-up environment, so no process variable is read or
// changed by the cases. An empty address counts as none, and a launcher has to be an absolute path
// to an executable file.
TEST(Autostart, LoginStartEntryRules) {
  pellaro::testing::TempHome home;
  auto runnable = make_file(home.path() / "start", std::filesystem::perms::owner_all).string();
  auto not_runnable =
      make_file(home.path() / "plain", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
          .string();
  // Folders usually carry the execute bit as well, so a check of the permission alone would accept
  // this one.
  auto folder = home.path().string();
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::string program;  // empty: refused
    std::vector<std::string> environment;
  };
  const std::vector<Case> cases = {
      {"nothing set", {}, "/x/pellaro", {}},
      {"an empty address", {{"VITE_API_BASE_URL", ""}}, "/x/pellaro", {}},
      {"an address",
       {{"VITE_API_BASE_URL", "https://b.example"}},
       "/x/pellaro",
       {"VITE_API_BASE_URL=https://b.example"}},
      {"a launcher wins",
       {{"PELLARO_LAUNCHER", runnable}, {"VITE_API_BASE_URL", "http://127.0.0.1:8787"}},
       runnable,
       {}},
      {"a relative launcher", {{"PELLARO_LAUNCHER", "scripts/start"}}, "", {}},
      {"a launcher that is not executable", {{"PELLARO_LAUNCHER", not_runnable}}, "", {}},
      {"a launcher that is a folder", {{"PELLARO_LAUNCHER", folder}}, "", {}},
  };
  for (const auto& c : cases) {
    // Answers as getenv does, with a null pointer for an unset name. The returned text belongs to
    // the case, which outlives the call.
    auto env = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    if (c.program.empty()) {
      EXPECT_THROW(pellaro::login_start_entry("com.pellaro.app", "Pellaro", "/x/pellaro", env), shell::Error) << c.what;
      continue;
    }
    auto entry = pellaro::login_start_entry("com.pellaro.app", "Pellaro", "/x/pellaro", env);
    EXPECT_EQ(entry.program, c.program) << c.what;
    EXPECT_EQ(entry.environment, c.environment) << c.what;
    EXPECT_EQ(entry.identifier, "com.pellaro.app");
  }
}

}  // namespace
