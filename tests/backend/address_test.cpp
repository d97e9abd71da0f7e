// Where the backend is and which addresses may carry the token, without a network.
#include "backend/address.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace pellaro::backend;

TEST(BackendBaseUrl, TrailingSlashesAndFallback) {
  struct Case {
    std::optional<std::string> env;
    const char* expected;
  };
  const Case cases[] = {
      {std::nullopt, "https://default.example"},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
      {"http://127.0.0.1:9000/", "http://127.0.0.1:9000"},
      {"https://api.example//", "https://api.example"},
      {"https://api.example/base///", "https://api.example/base"},
      {"", ""},
      {"///", ""},
      {std::string("https://bad\xff.example"), "https://default.example"},  // not valid Unicode
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> env;
    // The view points into the string of the case, which lives as long as the loop.
    if (c.env) env = *c.env;
    EXPECT_EQ(base_url_from(env, "https://default.example/"), c.expected) << c.env.value_or("<unset>");
  }
}

// The second value must show at once, so base_url may not keep its first answer.
TEST(BackendBaseUrl, ReadFromTheEnvironmentOnEachCall) {
  ::setenv("VITE_API_BASE_URL", "http://one.example/", 1);
  EXPECT_EQ(base_url(), "http://one.example");
  ::setenv("VITE_API_BASE_URL", "http://two.example", 1);
  EXPECT_EQ(base_url(), "http://two.example");
  ::unsetenv("VITE_API_BASE_URL");
  // Unset, the address is the one fixed at build time, after the same trimming.
  EXPECT_EQ(base_url(), base_url_from(std::nullopt, PELLARO_DEFAULT_API_BASE_URL));
}

TEST(BackendAddress, UnencryptedOnlyToLoopbackHosts) {
  struct Case {
    const char* host;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true},    {"127.8.9.10", true},         {"::1", true},           {"::ffff:127.0.0.1", true},
      {"localhost", true},    {"LocalHost", true},          {"api.localhost", true}, {"128.0.0.1", false},
      {"10.0.0.1", false},    {"::ffff:10.0.0.1", false},   {"::", false},           {"0.0.0.0", false},
      {"api.example", false}, {"localhost.example", false}, {"notlocalhost", false}, {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
    EXPECT_EQ(insecure_address_problem(false, c.host).has_value(), !c.loopback) << c.host;
    // Over an encrypted connection no host is refused, not even the empty one.
    EXPECT_FALSE(insecure_address_problem(true, c.host).has_value()) << c.host;
  }
  // The reason names the host, so the log says which address was refused.
  EXPECT_NE(insecure_address_problem(false, "api.example")->find("api.example"), std::string::npos);
}
