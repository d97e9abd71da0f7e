// The pages' road to reference search: the real grepai built next to the application,
// run through "plugin:shell|..." in the references folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tests/services/service_app.h"

namespace {

using services_test::ServiceApp;
using shell::json;
using ::testing::HasSubstr;

TEST(GrepaiThroughTheShell, IndexesAndSearchesTheReferencesFolder) {
  ServiceApp t;
  // Kept to put PATH back at the end; the bin folder goes in front so that the grepai built there
  // is found before an installed one.
  std::string old_path = std::getenv("PATH");
  ::setenv("PATH", (std::string(PELLARO_BINARY_DIR) + "/bin:" + old_path).c_str(), 1);
  auto references = t.app().app_data_dir() / "references";
  std::filesystem::create_directories(references);
  // One file with one heading, short enough for one chunk, gives the counts of 1 expected below.
  std::ofstream(references / "doc-1.md") << "# Pricing\n\nThe enterprise plan costs forty euros.\n";
  auto request = [&](std::vector<std::string> args) {
    return json{{"program", "grepai"}, {"args", args}, {"options", {{"cwd", references.string()}}}};
  };

  ASSERT_EQ(t.call("plugin:shell|execute", request({"init"})).value["code"], 0);
  // execute answers with the exit code once the program has ended, but watch runs on until it is
  // killed, so it is spawned. The answer is the number used for its events and for the kill.
  auto watch = t.call("plugin:shell|spawn", request({"watch"}));
  ASSERT_TRUE(watch.ok) << watch.value;
  auto main = t.window("main");
  auto event = "shell-child://" + std::to_string(watch.value.get<int>());
  auto saw = [&](const std::string& line) {
    for (const auto& e : main->events(event))
      if (e.value["event"] == "Stdout" && e.value["payload"] == line) return true;
    return false;
  };
  // Waiting for the symbol line is enough: the scan line must have arrived by then, and the search
  // below needs the finished index.
  ASSERT_TRUE(shell::MainThread::pump_until([&] { return saw("Symbol index built: 1 symbols extracted"); },
                                            std::chrono::seconds(30)));
  EXPECT_TRUE(saw("Initial scan complete: 1 files indexed, 1 chunks created, 0 files removed, 0 skipped, 0 unchanged"));

  // The page's query, quotes and a line break included, reaches the tool as one argument.
  auto found = t.call("plugin:shell|execute", request({"search", "\"enterprise\"\nplan?", "--limit", "5", "--json"}));
  ASSERT_TRUE(found.ok) << found.value;
  ASSERT_EQ(found.value["code"], 0) << found.value;
  auto hits = json::parse(found.value["stdout"].get<std::string>());
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["path"], "doc-1.md");
  EXPECT_THAT(hits[0]["content"].get<std::string>(), HasSubstr("forty euros"));

  // The line break in front makes sure that "Last updated" starts a line of its own.
  auto status = t.call("plugin:shell|execute", request({"workspace", "status"}));
  EXPECT_THAT(status.value["stdout"].get<std::string>(), HasSubstr("\nLast updated: "));

  ASSERT_TRUE(t.call("plugin:shell|kill", {{"pid", watch.value}}).ok);
  ::setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
