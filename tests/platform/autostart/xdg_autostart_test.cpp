// The XDG autostart entry's text.
#include <gtest/gtest.h>

#include "platform/autostart/autostart.h"
#include "shell/error.h"

namespace {

// Checks the text produced for the Exec line, first for the path alone and then within a whole
// entry with environment variables. Both levels reject line breaks by throwing.
TEST(Autostart, ExecQuotesAndEscapesThePath) {
  struct Case {
    const char* path;
    const char* exec;
  };
  // Two escaping layers stack: quoting turns one backslash into two, and the entry's string
  // escaping doubles those to four. A quote, dollar or backtick thus gets two backslashes, while a
  // percent sign is just doubled.
  const Case cases[] = {
      {"/opt/pellaro/pellaro", R"("/opt/pellaro/pellaro")"},
      {"/home/a b/pellaro", R"("/home/a b/pellaro")"},
      {"/x/\"q\"/p", R"("/x/\\"q\\"/p")"},
      {"/x/$HOME/`id`/p", R"("/x/\\$HOME/\\`id\\`/p")"},
      {"/x/back\\slash", R"("/x/back\\\\slash")"},
      {"/x/100%/p", R"("/x/100%%/p")"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::autostart::exec_value(c.path), c.exec) << c.path;
  EXPECT_THROW(platform::autostart::exec_value("/x/line\nbreak"), shell::Error);
}

TEST(Autostart, VariablesGoThroughEnvQuotedLikeThePath) {
  platform::autostart::Entry entry{"com.pellaro.app", "Pellaro", "/opt/p/pellaro", {}};
  EXPECT_NE(platform::autostart::desktop_entry_text(entry).find("\nExec=\"/opt/p/pellaro\"\n"), std::string::npos);
  entry.environment = {"VITE_API_BASE_URL=https://api.example.com/$x"};
  EXPECT_NE(platform::autostart::desktop_entry_text(entry).find(
                R"(
Exec=env "VITE_API_BASE_URL=https://api.example.com/\\$x" "/opt/p/pellaro"
)"),
            std::string::npos)
      << platform::autostart::desktop_entry_text(entry);
  // An unescaped newline here would end the Exec line early and start another line in the entry.
  entry.environment = {"VITE_API_BASE_URL=http://a\nb"};
  EXPECT_THROW(platform::autostart::desktop_entry_text(entry), shell::Error);
}

}  // namespace
