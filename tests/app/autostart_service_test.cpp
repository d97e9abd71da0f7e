// The "autostart" service of the assembled application: the XDG entry of the running program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/test_app.h"

namespace {

using pellaro::testing::TestApp;
using ::testing::HasSubstr;

TEST(Autostart, RoundTripOfTheEntryForTheRunningProgram) {
  TestApp t;
  auto entry = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" / "com.pellaro.app.desktop";
  EXPECT_EQ(t.call("plugin:autostart|is_enabled").value, false);
  ASSERT_TRUE(t.call("plugin:autostart|enable").ok);
  EXPECT_EQ(t.call("plugin:autostart|is_enabled").value, true);
  auto text = pellaro::testing::read_file(entry);
  auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_THAT(text, HasSubstr("\nExec=\"" + self + "\"\n"));
  EXPECT_THAT(text, HasSubstr("[Desktop Entry]\nType=Application\n"));
  ASSERT_TRUE(t.call("plugin:autostart|disable").ok);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(t.call("plugin:autostart|is_enabled").value, false);
  EXPECT_TRUE(t.call("plugin:autostart|disable").ok) << "nothing to remove is fine";
}

}  // namespace
