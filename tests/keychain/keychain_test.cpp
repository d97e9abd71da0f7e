// The keychain service against a real Secret Service (gnome-keyring in a private D-Bus
// session: tests/keychain/with-secret-service runs this binary inside one).
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/test_app.h"

using pellaro::testing::TestApp;
using shell::json;

namespace {

// Drives the keychain commands through a TestApp and checks each reply. PELLARO_SECRET_SERVICE
// decides which cases run: the round trip needs it set (even to an empty value), the
// unreachable-store case needs it unset, and the window permission case runs either way.
bool secret_service_available() { return std::getenv("PELLARO_SECRET_SERVICE") != nullptr; }

TEST(Keychain, SaveReadRemove) {
  if (!secret_service_available()) GTEST_SKIP() << "no Secret Service session (run via with-secret-service)";
  TestApp t(pellaro::testing::headless_hooks());
  // Quotes and a two-byte UTF-8 character show that the value survives JSON and the store
  // unchanged.
  const std::string secret = "refresh-token-\"quoted\"-\xC3\xA9";
  auto saved = t.call("plugin:keychain|save_item", {{"key", "session"}, {"value", secret}});
  ASSERT_TRUE(saved.ok) << saved.value.dump();
  // The third argument is the calling window's label, so this reads the item from a window named
  // explicitly.
  auto read = t.call("plugin:keychain|get_item", {{"key", "session"}}, "dashboard");
  ASSERT_TRUE(read.ok) << read.value.dump();
  EXPECT_EQ(read.value, secret);

  // Overwrite keeps one item.
  ASSERT_TRUE(t.call("plugin:keychain|save_item", {{"key", "session"}, {"value", "second"}}).ok);
  EXPECT_EQ(t.call("plugin:keychain|get_item", {{"key", "session"}}).value, "second");

  ASSERT_TRUE(t.call("plugin:keychain|remove_item", {{"key", "session"}}).ok);
  // Reading an absent item succeeds with null, and removing one succeeds too, so callers need no
  // existence check.
  auto gone = t.call("plugin:keychain|get_item", {{"key", "session"}});
  ASSERT_TRUE(gone.ok);
  EXPECT_TRUE(gone.value.is_null());
  EXPECT_TRUE(t.call("plugin:keychain|remove_item", {{"key", "never-saved"}}).ok);
}

TEST(Keychain, UnreachableStoreFailsWithoutLeakingTheValue) {
  if (secret_service_available()) GTEST_SKIP() << "a Secret Service is running";
  TestApp t(pellaro::testing::headless_hooks());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  auto r = t.call("plugin:keychain|save_item", {{"key", "session"}, {"value", "s3cr3t-value"}});
  // Checked first because a default result that was never answered could also look like a failure.
  ASSERT_TRUE(r.answered);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value.get<std::string>().find("s3cr3t-value"), std::string::npos);
  auto missing = t.call("plugin:keychain|get_item", json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value,
            "invalid args `key` for command `plugin:keychain|get_item`: command "
            "plugin:keychain|get_item missing required key key");
}

TEST(Keychain, CaptureOverlayWindowsMayNotCallIt) {
  TestApp t(pellaro::testing::headless_hooks());
  // Refusal depends on the window label, so it needs no store.
  auto r = t.call("plugin:keychain|get_item", {{"key", "session"}}, "capture-overlay-0");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "plugin:keychain|get_item not allowed for window `capture-overlay-0`");
}

}  // namespace
