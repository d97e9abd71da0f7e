/*
 * Checks how a shell call's arguments are read and how its answer is delivered. The argument tests
 * build calls with no answer function and compare exact error texts, since a read either yields a
 * typed value or throws ArgError. The Invoke tests hand in callbacks that record what reaches the
 * caller. Copies of an Invoke share state: a string taken or an answer given through one copy
 * shows in the other, so the order of calls matters within a test.
 */
#include "shell/args.h"

#include <gtest/gtest.h>

using shell::json;

namespace {

// The argument tests vary the command and its arguments; the answer function is null because none
// of them resolves or rejects the call.
shell::Invoke call(const char* command, json args) { return shell::Invoke(command, std::move(args), "main", nullptr); }

// Returns the ArgError text, or an empty string when the read succeeds, so one comparison covers
// both refused and accepted values. An exception of another type is not caught and fails the test.
template <class T>
std::string error_of(const shell::Invoke& c, const char* key) {
  try {
    (void)shell::arg<T>(c, key);
  } catch (const shell::ArgError& e) {
    return e.what();
  }
  return "";
}

TEST(Args, RequiredArgumentErrors) {
  struct Case {
    json args;
    // A plain function pointer lets one table hold reads of different types: each row picks the
    // error_of instance for its own type.
    std::string (*read)(const shell::Invoke&, const char*);
    const char* key;
    const char* error;
  };
  // The integer rows sit at the edges: 2147483648 is one above the largest i32 and 4294967296 one
  // above the largest u32, while 4294967295 is accepted. A float is refused even when whole, as
  // 12.0 is, and null reads as a missing key.
  const Case cases[] = {
      {json::object(), error_of<std::string>, "direction",
       "invalid args `direction` for command `cmd`: command cmd missing required key direction"},
      {{{"direction", nullptr}},
       error_of<std::string>,
       "direction",
       "invalid args `direction` for command `cmd`: command cmd missing required key direction"},
      {{{"step", 1.5}},
       error_of<std::int32_t>,
       "step",
       "invalid args `step` for command `cmd`: invalid type: floating point `1.5`, expected i32"},
      {{{"step", 12.0}},
       error_of<std::int32_t>,
       "step",
       "invalid args `step` for command `cmd`: invalid type: floating point `12.0`, expected i32"},
      {{{"step", "12"}},
       error_of<std::int32_t>,
       "step",
       "invalid args `step` for command `cmd`: invalid type: string \"12\", expected i32"},
      {{{"step", 2147483648LL}},
       error_of<std::int32_t>,
       "step",
       "invalid args `step` for command `cmd`: invalid value: integer `2147483648`, expected i32"},
      {{{"step", -2147483649LL}},
       error_of<std::int32_t>,
       "step",
       "invalid args `step` for command `cmd`: invalid value: integer `-2147483649`, expected i32"},
      {{{"height", -1}},
       error_of<std::uint32_t>,
       "height",
       "invalid args `height` for command `cmd`: invalid value: integer `-1`, expected u32"},
      {{{"height", 4294967296LL}},
       error_of<std::uint32_t>,
       "height",
       "invalid args `height` for command `cmd`: invalid value: integer `4294967296`, expected u32"},
      {{{"monitorIndex", -3}},
       error_of<std::size_t>,
       "monitorIndex",
       "invalid args `monitorIndex` for command `cmd`: invalid value: integer `-3`, expected usize"},
      {{{"enabled", 1}},
       error_of<bool>,
       "enabled",
       "invalid args `enabled` for command `cmd`: invalid type: integer `1`, expected a boolean"},
      {{{"key", json::array()}},
       error_of<std::string>,
       "key",
       "invalid args `key` for command `cmd`: invalid type: sequence, expected a string"},
      // Accepted values.
      {{{"step", -12}}, error_of<std::int32_t>, "step", ""},
      {{{"height", 4294967295LL}}, error_of<std::uint32_t>, "height", ""},
      {{{"anything", json::array({"a", "b"})}}, error_of<json>, "anything", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(call("cmd", c.args), c.key), c.error) << c.args.dump();
}

TEST(Args, OptionalArguments) {
  // The keys cover null, present and mistyped values; responseProfile is left out to cover the
  // absent case.
  auto c = call("chat_stream_response", {{"systemPrompt", nullptr}, {"imageBase64", "abc"}, {"history", 5}});
  EXPECT_FALSE(shell::optional_arg<std::string>(c, "systemPrompt"));  // null counts as not given
  EXPECT_FALSE(shell::optional_arg<std::string>(c, "responseProfile"));
  EXPECT_EQ(*shell::optional_arg<json>(c, "imageBase64"), "abc");
  // A mistyped optional argument is still an error.
  EXPECT_THROW(shell::optional_arg<std::string>(c, "history"), shell::ArgError);
}

// A large text taken out of the call: the errors of `arg<std::string>`, the value moved.
TEST(Args, TakenStringArgument) {
  // Counterpart of error_of for take_string_arg, with the same empty string for success, so the
  // two texts can be compared directly.
  auto taken_error = [](const shell::Invoke& c, const char* key) -> std::string {
    try {
      (void)shell::take_string_arg(c, key);
    } catch (const shell::ArgError& e) {
      return e.what();
    }
    return "";
  };
  // Besides a missing, null or mistyped key, the arguments themselves may be an array or a bare
  // string, and both reads must word that alike. Each read gets a call of its own, so taking a
  // value cannot affect the other read.
  for (json args : {json::object(), json{{"pcm", nullptr}}, json{{"pcm", 5}}, json{{"pcm", json::array()}},
                    json::array(), json("text")})
    EXPECT_EQ(taken_error(call("cmd", args), "pcm"), error_of<std::string>(call("cmd", args), "pcm")) << args.dump();

  const std::string text(4096, 'Q');
  auto c = call("cmd", {{"pcm", text}, {"other", "kept"}});
  // Taking through the copy leaves pcm in place as an empty string and the other key untouched,
  // which the original then shows.
  auto copy = c;
  EXPECT_EQ(shell::take_string_arg(copy, "pcm"), text);
  EXPECT_EQ(c.args(), (json{{"pcm", ""}, {"other", "kept"}}));  // copies share the call's arguments
}

TEST(Invoke, AnsweredExactlyOnceEvenWhenDropped) {
  int answers = 0;
  std::string last;
  {
    // The inner scope ends both handles before the count is checked: resolve(1) through the copy
    // is the one answer, the later reject returns false, and destroying the handles adds nothing.
    shell::Invoke c("cmd", json::object(), "main", [&](bool, const json& v) {
      ++answers;
      last = v.is_string() ? v.get<std::string>() : v.dump();
    });
    auto copy = c;
    EXPECT_TRUE(copy.resolve(1));
    EXPECT_FALSE(c.reject("late"));
  }
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(last, "1");
  {
    // Nobody answers this call, so the end of its scope must call back with ok false and a string
    // message; the count goes from 1 to 2.
    shell::Invoke dropped("cmd", json::object(), "main", [&](bool ok, const json& v) {
      ++answers;
      EXPECT_FALSE(ok);
      last = v.get<std::string>();
    });
  }
  EXPECT_EQ(answers, 2);
  EXPECT_EQ(last, "command `cmd` ended without an answer");
}

}  // namespace

namespace {

// Each text must be a complete JSON array, as the parts are joined by their elements: [1] and [2]
// stand for [1,2].
json parts_of(std::initializer_list<const char*> texts) {
  std::vector<std::vector<std::uint8_t>> parts;
  for (std::string_view t : texts) parts.emplace_back(t.begin(), t.end());
  return shell::raw_json_array_parts(std::move(parts));
}

TEST(Invoke, PartsSentAheadGoToTheCallerOrAreJoinedInFrontOfTheAnswer) {
  // A caller that takes parts gets them as sent, then the rest as the answer.
  std::vector<std::string> seen;
  // The last argument receives the parts; passing it is what makes this caller get them as they
  // are sent.
  shell::Invoke taking(
      "cmd", json::object(), "main",
      [&](bool ok, const json& v) { seen.push_back((ok ? "answer " : "error ") + shell::to_json_text(v)); }, nullptr,
      [&](json p) { seen.push_back("part " + shell::to_json_text(p)); });
  EXPECT_TRUE(taking.send_parts(parts_of({"[1]"})));
  EXPECT_TRUE(taking.send_parts(parts_of({"[2,3]"})));
  EXPECT_TRUE(taking.resolve(parts_of({"[4]"})));
  // The call is already answered, so the part is refused and [5] is missing from seen.
  EXPECT_FALSE(taking.send_parts(parts_of({"[5]"})));
  EXPECT_EQ(seen, (std::vector<std::string>{"part [1]", "part [2,3]", "answer [4]"}));

  // Without: held, and the answer is the whole array; a rejection answers the message alone.
  for (bool fails : {false, true}) {
    std::string answer;
    shell::Invoke holding("cmd", json::object(), "main",
                          [&](bool ok, const json& v) { answer = (ok ? "" : "error ") + shell::to_json_text(v); });
    // Three arrays in two sends are held; with [] and [4] from resolve the answer is [1,2,3,4],
    // the empty part adding neither an element nor a comma.
    holding.send_parts(parts_of({"[1]", "[2]"}));
    holding.send_parts(parts_of({"[3]"}));
    if (fails)
      holding.reject("disk I/O error");
    else
      holding.resolve(parts_of({"[]", "[4]"}));
    EXPECT_EQ(answer, fails ? "error \"disk I/O error\"" : "[1,2,3,4]");
  }
}

}  // namespace
