// The opener, window and permission services.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tests/services/service_app.h"

namespace {

using services_test::ServiceApp;
using shell::json;

TEST(Opener, OpensAllowedLinksAsOneArgumentAndRefusesTheRest) {
  ServiceApp t;
  auto dir = t.app().app_data_dir().parent_path();
  auto opener = dir / "fake-opener";
  auto log = dir / "opened.log";
  // The script appends each argument with a null byte after it, so an address split in two would
  // show up as two entries. Appending keeps handlers that run at the same time from wiping out one
  // another's output.
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\0' \"$@\" >> '" << log.string() << "'\n";
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  ::setenv("PELLARO_OPENER_PROGRAM", opener.c_str(), 1);

  // A shell that read this address would run the $(id) in it; it must reach the handler letter by
  // letter.
  const std::vector<std::string> allowed = {"https://example.com/docs/a/b?q=1&r=$(id)#x", "http://localhost:8787/",
                                            "mailto:someone@example.com", "tel:+15551234"};
  for (const auto& url : allowed) {
    auto reply = t.call("plugin:opener|open_url", {{"url", url}});
    EXPECT_TRUE(reply.ok) << url << ": " << reply.value;
  }
  // Each handler runs on its own, so they may finish in any order: one argument each,
  // as a set.
  auto opened = [&] {
    // Only text followed by its null byte counts, so an entry still being written is not taken for
    // a whole one.
    std::vector<std::string> urls;
    std::string text = pellaro::testing::read_file(log);
    for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
      urls.push_back(text.substr(start, end - start));
    return urls;
  };
  shell::MainThread::pump_until([&] { return opened().size() >= allowed.size(); }, std::chrono::seconds(10));
  EXPECT_THAT(opened(), ::testing::UnorderedElementsAreArray(allowed));

  // Refused are schemes outside the allowed patterns, a leading dash, which a program could take
  // for an option, and a request that names a program in "with", even for an allowed address.
  for (const json& args : {json{{"url", "file:///etc/passwd"}}, json{{"url", "FILE:///etc/passwd"}},
                           json{{"url", "javascript:alert(1)"}}, json{{"url", "ftp://example.com"}},
                           json{{"url", "-https://x"}}, json{{"url", "https://example.com"}, {"with", "sh"}}}) {
    SCOPED_TRACE(args.dump());
    EXPECT_FALSE(t.call("plugin:opener|open_url", args).ok);
  }
  ::unsetenv("PELLARO_OPENER_PROGRAM");
}

TEST(Opener, AHandlerThatGivesUpFailsTheCallAndOneThatStaysRunningDoesNot) {
  struct Case {
    const char* script;
    std::chrono::milliseconds verdict;
    bool ok;
  };
  // xdg-open without a program for the link's kind ends at once with status 3. A generous
  // verdict keeps a busy machine from passing the failures off as started handlers; a short
  // one shows that a handler still running then counts as started.
  const Case cases[] = {{"exit 3", std::chrono::seconds(20), false},
                        {"kill -9 $$", std::chrono::seconds(20), false},
                        {"exit 0", std::chrono::seconds(20), true},
                        {"sleep 5", std::chrono::milliseconds(200), true}};
  int n = 0;
  for (const auto& c : cases) {
    // The verdict is fixed when the service is made, so each case needs its own app.
    ServiceApp t(c.verdict);
    auto opener = t.app().app_data_dir().parent_path() / ("opener-" + std::to_string(n++));
    std::ofstream(opener) << "#!/bin/sh\n" << c.script << "\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    ::setenv("PELLARO_OPENER_PROGRAM", opener.c_str(), 1);
    // The call may take 10 seconds longer than the verdict, for example 10.2 s for the sleeping
    // script, so the service's decision is seen and not the test's own timeout.
    auto reply = t.call("plugin:opener|open_url", {{"url", "mailto:someone@example.com"}}, "main",
                        c.verdict + std::chrono::seconds(10));
    EXPECT_EQ(reply.ok, c.ok) << c.script << ": " << reply.value;
    if (!c.ok) {
      EXPECT_THAT(reply.value.get<std::string>(), ::testing::HasSubstr("no program could open `mailto:"));
    }
  }
  ::unsetenv("PELLARO_OPENER_PROGRAM");
}

TEST(WindowService, ListsWindowsAndNeverFakesContentProtection) {
  ServiceApp t;
  // The labels come back in alphabetical order, although service_context() lists main first.
  EXPECT_EQ(t.call("plugin:window|get_all_windows").value, json::array({"dashboard", "main"}));
  auto on = t.call("plugin:window|set_content_protected", {{"label", "main"}, {"value", true}});
  // Turning protection on must fail, since a success would make the page believe its content is
  // hidden. Turning it off succeeds because that is already the state.
  EXPECT_FALSE(on.ok);
  EXPECT_EQ(on.value, "Content protection is not supported on this platform");
  EXPECT_TRUE(t.call("plugin:window|set_content_protected", {{"label", "dashboard"}, {"value", false}}).ok);
  // Without a label the call applies to the window it comes from, here dashboard; a label that no
  // window has is an error.
  EXPECT_TRUE(t.call("plugin:window|start_dragging", json::object(), "dashboard").ok);
  EXPECT_FALSE(t.call("plugin:window|start_dragging", {{"label", "nowhere"}}).ok);
}

TEST(PermissionsService, ScreenRecordingNeedsNoGrantOnX11) {
  ServiceApp t;
  for (const char* command : {"check_screen_recording_permission", "request_screen_recording_permission",
                              "check_microphone_permission", "request_accessibility_permission"})
    EXPECT_EQ(t.call(std::string("plugin:macos-permissions|") + command).value, true) << command;
  // An unknown name must fail rather than get the same true as the known ones.
  EXPECT_FALSE(t.call("plugin:macos-permissions|check_everything_permission").ok);
}

}  // namespace
