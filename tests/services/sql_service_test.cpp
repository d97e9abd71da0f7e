// "plugin:sql|..." as the pages call it, on the real database file of a temporary HOME.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>

#include "shell/main_thread.h"
#include "shell/services/sqlite_database.h"
#include "tests/services/service_app.h"

namespace {

using services_test::ServiceApp;
using shell::json;
using ::testing::HasSubstr;

// A successful load answers with the database's name, so the same value serves as argument and as
// expected reply.
const json kDb = "sqlite:pellaro.db";

json q(const std::string& query, json values = json::array()) {
  return {{"db", kDb}, {"query", query}, {"values", values}};
}

class SqlService : public ::testing::Test {
 protected:
  // Both windows load the database because a connection belongs to one window. A window not listed
  // here has none, which OnlyTheConfiguredDatabaseAndOnlyAfterLoad relies on.
  void SetUp() override {
    for (const char* w : {"main", "dashboard"}) ASSERT_EQ(t.call("plugin:sql|load", {{"db", kDb}}, w).value, kDb);
  }
  std::filesystem::path file() { return t.app().app_config_dir() / "pellaro.db"; }
  ServiceApp t;
};

TEST_F(SqlService, BindsValuesByTypeAndAnswersRowsAsObjects) {
  // Spliced into the statement, this text would end the string literal and drop the table. Bound
  // as a value it is stored as it stands, and the select below finds the row by it.
  const std::string hostile = "x'); DROP TABLE conversations; --\"";
  auto insert = t.call("plugin:sql|execute",
                       q("INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)",
                         {"c1", hostile, 1700000000000, 2}));
  ASSERT_TRUE(insert.ok) << insert.value;
  EXPECT_EQ(insert.value["rowsAffected"], 1);
  // The id column holds "c1", so this number is SQLite's rowid for the row and not the key that
  // the page chose.
  EXPECT_EQ(insert.value["lastInsertId"], 1);

  // The message's time, 3, becomes the conversation's updated_at through the trigger: it was
  // inserted as 2 and is read back as 3 below.
  auto message = t.call("plugin:sql|execute", q("INSERT INTO messages VALUES (?, ?, ?, ?, ?, ?)",
                                                {"m1", "c1", "user", "a;b", 3, json::array({{{"name", "f.txt"}}})}));
  ASSERT_TRUE(message.ok) << message.value;
  EXPECT_EQ(message.value["rowsAffected"], 1) << "the trigger's update is not counted";

  // Reading from the other window shows that the write was committed and is visible on a second
  // connection.
  auto rows = t.call("plugin:sql|select", q("SELECT * FROM conversations WHERE title = ?", {hostile}), "dashboard");
  ASSERT_TRUE(rows.ok) << rows.value;
  EXPECT_EQ(rows.value, json::parse(R"([{"id":"c1","title":)" + json(hostile).dump() +
                                    R"(,"created_at":1700000000000,"updated_at":3}])"));
  auto attached = t.call("plugin:sql|select", q("SELECT attached_files FROM messages"));
  // An array is bound as its JSON text and comes back as a string, so the page has to parse it
  // itself.
  EXPECT_EQ(attached.value[0]["attached_files"], R"([{"name":"f.txt"}])");

  // SQLite has no boolean type: true and false are bound as 1 and 0 and come back as numbers.
  auto typed =
      t.call("plugin:sql|select", q("SELECT ? AS n, ? AS t, ? AS f, ? AS r, ? AS s", {nullptr, true, false, 2.5, "é"}));
  EXPECT_EQ(typed.value, json::parse(R"([{"n":null,"t":1,"f":0,"r":2.5,"s":"é"}])"));

  // SQLite reads an unbound parameter as NULL, so the service must compare the counts itself. Too
  // few values and too many are both refused.
  auto mismatch = t.call("plugin:sql|select", q("SELECT ? AS a, ? AS b", {1}));
  EXPECT_FALSE(mismatch.ok);
  EXPECT_FALSE(t.call("plugin:sql|select", q("SELECT ? AS a", {1, 2})).ok);
  auto bad = t.call("plugin:sql|execute", q("INSERT INTO nowhere VALUES (1)"));
  EXPECT_FALSE(bad.ok);
  EXPECT_THAT(bad.value.get<std::string>(), HasSubstr("no such table: nowhere"));
}

/// The reply's text exactly as the page receives it.
std::string reply_text(ServiceApp& t, const json& args) {
  std::string text;
  std::atomic<bool> done{false};
  t.app().dispatch("plugin:sql|select", args, "main", [&](bool ok, const json& value) {
    // The reply is copied into the posted task because the reference need not outlive the
    // callback. `text` is written before `done`, so the waiting loop cannot see the flag without
    // the text.
    shell::MainThread::post([&, ok, value] {
      text = (ok ? "" : "rejected: ") + shell::to_json_text(value);
      done = true;
    });
  });
  shell::MainThread::pump_until([&] { return done.load(); }, std::chrono::seconds(10));
  return text;
}

// The comparison is on text because parsing could hide the order of the columns and the difference
// between 1.0 and 1.
TEST_F(SqlService, RowsAreWrittenInTheQuerysColumnOrderAsValidJson) {
  struct Case {
    const char* query;
    const char* text;
  } cases[] = {
      {"SELECT 2 AS zeta, 1 AS alpha, 'm' AS mid", R"([{"zeta":2,"alpha":1,"mid":"m"}])"},
      {"SELECT 'a\"b\\c' || char(10, 9, 1, 127) AS s", "[{\"s\":\"a\\\"b\\\\c\\n\\t\\u0001\x7f\"}]"},
      {"SELECT CAST(x'41ff42c3a9' AS TEXT) AS bad, 'Zürich — 😀' AS good",
       "[{\"bad\":\"A\xEF\xBF\xBD"
       "B\xC3\xA9\",\"good\":\"Zürich — 😀\"}]"},
      {"SELECT 1.0 AS f, -0.25 AS g, 1e308 * 10 AS inf, 9223372036854775807 AS big, NULL AS n, x'00ff' AS b",
       R"([{"f":1.0,"g":-0.25,"inf":null,"big":9223372036854775807,"n":null,"b":[0,255]}])"},
      {"SELECT 1 AS a UNION ALL SELECT 2; -- the end", R"([{"a":1},{"a":2}])"},
      {"SELECT 'x' AS \"k\"\"q\"", R"([{"k\"q":"x"}])"},
      {"SELECT 1 AS a WHERE 0", "[]"},
  };
  // Among the cases, the invalid byte ff turns into U+FFFD, infinity into null and a blob into an
  // array of byte values. The expected text for the invalid byte is split into two literals
  // because the letter B after \xBD would be read as one more hex digit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    std::string text = reply_text(t, q(c.query));
    EXPECT_EQ(text, c.text);
    EXPECT_TRUE(json::accept(text));
  }
  // A rejection is JSON too, hence the quotation marks around the message.
  EXPECT_THAT(reply_text(t, q("SELECT * FROM nowhere")), HasSubstr("rejected: \"no such table: nowhere\""));
}

// A select's rows in parts: each part is an array of whole rows, and together the parts are
// the text of the rows in one piece, wherever the parts are cut.
TEST(SelectJson, PartsHoldWholeRowsAndJoinToTheRowsInOnePiece) {
  namespace sqlite = shell::services::sqlite;
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  sqlite::Database db(raw);
  // The 40 rows are made to show a bad cut or a lossy number: multi-byte characters, a quotation
  // mark, U+2028, two columns both named i, and integers from 9007199254740993, which is 2^53 + 1
  // and has no exact double.
  const std::string rows =
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 39) "
      "SELECT i, i * 0.5 AS half, 9007199254740993 + i AS big, printf('q\"%d' || char(10, 8232) || '😀', i) AS t, "
      "x'00ff' AS b, NULL AS z, -i AS i FROM n";
  auto text = [](const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); };
  // No part can reach SIZE_MAX bytes, so this gives the rows in one piece as the reference for the
  // cuts below.
  auto whole = sqlite::select_json(db.get(), rows, json::array(), SIZE_MAX);
  ASSERT_EQ(whole.size(), 1u);
  ASSERT_EQ(json::parse(text(whole[0])).size(), 40u);
  // With 1 every row fills a part at once. The larger sizes put several rows in a part, with cuts
  // at other places.
  for (std::size_t part_bytes : {std::size_t{1}, std::size_t{300}, std::size_t{2000}}) {
    SCOPED_TRACE(part_bytes);
    auto parts = sqlite::select_json(db.get(), rows, json::array(), part_bytes);
    EXPECT_GT(parts.size(), 1u);
    if (part_bytes == 1) {
      EXPECT_EQ(parts.size(), 40u) << "one row a part";
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
      auto value = json::parse(text(parts[i]));
      EXPECT_TRUE(value.is_array() && !value.empty() && value[0].is_object()) << text(parts[i]);
      // The last part holds whatever rows remain, so it may be short and is left out of the size
      // check.
      if (i + 1 < parts.size()) {
        EXPECT_GE(parts[i].size(), part_bytes + 1) << "a new part only once one is full";
      }
    }
    // The parts are moved away here, so nothing after this may read them.
    EXPECT_EQ(shell::to_json_text(shell::raw_json_array_parts(std::move(parts))), text(whole[0]));
  }
  // Full parts handed over as they are made, before the statement has ended: the first comes
  // while later rows are still unread, and only the last part is left for the result.
  std::vector<std::string> handed;
  int rows_read = 0;
  // The SQL function returns its argument unchanged and adds one to `rows_read` through the
  // user-data pointer, so the test can tell how far the statement has got.
  sqlite3_create_function(
      db.get(), "counted", 1, SQLITE_UTF8, &rows_read,
      [](sqlite3_context* context, int, sqlite3_value** argv) {
        ++*static_cast<int*>(sqlite3_user_data(context));
        sqlite3_result_value(context, argv[0]);
      },
      nullptr, nullptr);
  // The padding gives each row about 66 bytes, so a 300-byte part is full after five rows and the
  // 40 rows need several parts.
  const std::string counted =
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 39) "
      "SELECT counted(i) AS i, printf('%050d', i) AS pad FROM n";
  std::vector<int> read_when_handed;
  // The counter is noted at each hand-over. Fewer than 40 at the first one proves that the part
  // left before the statement had read its last row.
  auto last = sqlite::select_json(db.get(), counted, json::array(), 300, [&](std::vector<std::uint8_t>&& part) {
    handed.push_back(text(part));
    read_when_handed.push_back(rows_read);
  });
  ASSERT_EQ(last.size(), 1u);
  ASSERT_GT(handed.size(), 1u);
  EXPECT_LT(read_when_handed.front(), 40);
  // Handed parts lose both brackets and the last part only its opening one: "[{a},{b}]" and
  // "[{c}]" join to "[{a},{b},{c}]".
  std::string joined = "[";
  for (const auto& part : handed) joined += part.substr(1, part.size() - 2) + ",";
  joined += text(last[0]).substr(1);
  EXPECT_EQ(joined, text(sqlite::select_json(db.get(), counted, json::array(), SIZE_MAX)[0]));

  // A select without rows still gives one part, so the caller receives an empty array and not
  // nothing at all.
  auto none = sqlite::select_json(db.get(), "SELECT 1 AS a WHERE 0", json::array(), 1);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(text(none[0]), "[]");
}

// A caller that takes parts gets a long select's rows a part at a time ahead of the answer,
// and the parts with the answer are the rows.
TEST_F(SqlService, ALongSelectsPartsGoAheadOfTheAnswer) {
  // There are 3000 rows of a little over 1000 bytes each, about 3 MB, which is enough for more
  // than one part ahead of the answer.
  const std::string rows =
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
      "SELECT i, printf('%01000d', i) AS s FROM n";
  // The callbacks may run on another thread than the test, so the lock guards `seen` and
  // `elements` in both of them and in the checks at the end.
  std::mutex mutex;
  std::vector<std::string> seen;  // "part" or "answer", in the order they came
  shell::json elements = shell::json::array();
  std::atomic<bool> done{false};
  // Each delivery is an array of rows. Adding its elements one by one rebuilds a flat list that
  // can be compared with an ordinary reply.
  auto add = [&](const shell::json& parts) {
    for (auto& element : shell::from_raw_json(parts)) elements.push_back(element);
  };
  t.app().dispatch(
      "plugin:sql|select", q(rows), "main",
      [&](bool ok, const shell::json& value) {
        std::lock_guard lock(mutex);
        // A failure records its error text in place of "answer", so the check on the last entry
        // prints the reason.
        seen.push_back(ok ? "answer" : shell::to_json_text(value));
        add(value);
        done = true;
      },
      [&](const shell::json& parts) {
        std::lock_guard lock(mutex);
        seen.push_back("part");
        add(parts);
      });
  shell::MainThread::pump_until([&] { return done.load(); }, std::chrono::seconds(10));
  std::lock_guard lock(mutex);
  // Three entries mean at least two parts before the answer.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.back(), "answer");
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "part"), static_cast<long>(seen.size() - 1));
  // The same query through call, which takes no separate parts, must give the same rows in the
  // same order.
  EXPECT_EQ(elements, t.call("plugin:sql|select", q(rows)).value);
}

TEST_F(SqlService, OnlyTheConfiguredDatabaseAndOnlyAfterLoad) {
  // The name is matched as a whole: another file, a path that climbs, an absolute path and the
  // right file without its prefix are all refused.
  for (const char* name : {"sqlite:other.db", "sqlite:../pellaro.db", "sqlite:/tmp/x.db", "pellaro.db"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(t.call("plugin:sql|load", {{"db", name}}).ok);
  }
  auto unloaded = t.call("plugin:sql|select", q("SELECT 1"), "capture-overlay-0");
  EXPECT_FALSE(unloaded.ok);

  EXPECT_EQ(t.call("plugin:sql|close", {{"db", kDb}}, "dashboard").value, true);
  auto closed = t.call("plugin:sql|select", q("SELECT 1 AS one"), "dashboard");
  EXPECT_FALSE(closed.ok);
  EXPECT_THAT(closed.value.get<std::string>(), HasSubstr("not loaded"));
  EXPECT_TRUE(t.call("plugin:sql|select", q("SELECT 1 AS one"), "main").ok) << "the other window keeps its connection";

  // The mask keeps the permission bits and drops the file type. The database is for its owner
  // alone, and so is its folder.
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SqlService, EachWindowsTransactionIsItsOwn) {
  auto insert = [](const std::string& id) { return q("INSERT INTO conversations VALUES (?, 't', 1, 1)", {id}); };
  auto count = [&](const char* window) {
    return t.call("plugin:sql|select", q("SELECT count(*) AS n FROM conversations"), window).value[0]["n"];
  };
  // BEGIN IMMEDIATE takes the write lock at once, not at the first insert, so the dashboard's
  // write below is sure to meet it.
  ASSERT_TRUE(t.call("plugin:sql|execute", q("BEGIN IMMEDIATE")).ok);
  ASSERT_TRUE(t.call("plugin:sql|execute", insert("a")).ok);
  EXPECT_EQ(count("main"), 1);
  EXPECT_EQ(count("dashboard"), 0) << "uncommitted rows stay inside the main window's transaction";

  // The dashboard writes meanwhile: it waits for the lock and succeeds after the commit.
  std::atomic<bool> answered{false};
  bool ok = false;
  // This must not wait for its answer: the insert cannot finish until the main window commits, and
  // that happens in the next statement.
  t.app().dispatch("plugin:sql|execute", insert("b"), "dashboard", [&](bool success, const json&) {
    ok = success;
    answered = true;
  });
  ASSERT_TRUE(t.call("plugin:sql|execute", q("COMMIT")).ok);
  ASSERT_TRUE(shell::MainThread::pump_until([&] { return answered.load(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(ok);
  EXPECT_EQ(count("dashboard"), 2);

  // A failed transaction leaves nothing behind.
  ASSERT_TRUE(t.call("plugin:sql|execute", q("BEGIN IMMEDIATE"), "dashboard").ok);
  ASSERT_TRUE(t.call("plugin:sql|execute", insert("c"), "dashboard").ok);
  // The repeated id breaks the key, but the failed statement does not end the transaction. The
  // rollback therefore still has something to undo, and the count stays at 2.
  EXPECT_FALSE(t.call("plugin:sql|execute", insert("c"), "dashboard").ok);
  ASSERT_TRUE(t.call("plugin:sql|execute", q("ROLLBACK"), "dashboard").ok);
  EXPECT_EQ(count("main"), 2);
}

// A page that began a transaction and then went away (a reload, Reload or Go Home on the
// error page) cannot finish it: the new page's load, or the new document itself, rolls it
// back, so neither window is locked out for the rest of the run.
TEST_F(SqlService, ANewDocumentOrLoadRollsBackWhatTheOldPageLeftOpen) {
  auto insert = [](const std::string& id) { return q("INSERT INTO conversations VALUES (?, 't', 1, 1)", {id}); };
  // Both ways for a page to start afresh go through the same steps, so neither can leave the write
  // lock behind.
  const std::pair<const char*, std::function<void()>> restarts[] = {
      {"load again",
       [&] {
         ASSERT_TRUE(t.call("plugin:sql|load", {{"db", kDb}}).ok);
       }},
      {"new document", [&] { t.app().document_started("main"); }},
  };
  int n = 0;
  for (const auto& [name, restart] : restarts) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(t.call("plugin:sql|execute", q("BEGIN IMMEDIATE")).ok);
    // The prefix marks rows that must vanish. The final count looks for it over both rounds.
    ASSERT_TRUE(t.call("plugin:sql|execute", insert(std::string("left-") + name)).ok);
    restart();
    // Both windows write at once (well inside the busy time-out), and the old row is gone.
    auto a = t.call("plugin:sql|execute", insert("main-" + std::to_string(n)), "main", std::chrono::seconds(3));
    auto b = t.call("plugin:sql|execute", insert("dash-" + std::to_string(n)), "dashboard", std::chrono::seconds(3));
    EXPECT_TRUE(a.ok) << a.value;
    EXPECT_TRUE(b.ok) << b.value;
    // The number keeps the ids apart between rounds (main-0, then main-1), so an insert cannot
    // fail on a duplicate key.
    ++n;
  }
  auto left = t.call("plugin:sql|select", q("SELECT count(*) AS n FROM conversations WHERE id LIKE 'left-%'"));
  EXPECT_EQ(left.value[0]["n"], 0);
  // A document that never began anything is left alone.
  t.app().document_started("dashboard");
  EXPECT_TRUE(t.call("plugin:sql|execute", insert("after"), "dashboard").ok);
}

// A page runs one statement per call and cannot write the schema itself: writable_schema
// would let it replace a table's definition and leave a file that no longer opens.
TEST_F(SqlService, APageCannotRunSeveralStatementsOrWriteTheSchema) {
  // The third query's tail is not valid SQL and still gets the same message, so anything after the
  // first statement is enough for a refusal.
  const char* refused[] = {
      "INSERT INTO conversations VALUES ('a', 't', 1, 1); DELETE FROM conversations",
      "INSERT INTO conversations VALUES ('b', 't', 1, 1);SELECT 1",
      "INSERT INTO conversations VALUES ('c', 't', 1, 1); not even sql",
  };
  for (const char* query : refused) {
    SCOPED_TRACE(query);
    auto r = t.call("plugin:sql|execute", q(query));
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.value.dump(), HasSubstr("only one statement"));
  }
  EXPECT_EQ(t.call("plugin:sql|select", q("SELECT count(*) AS n FROM conversations")).value[0]["n"], 0)
      << "nothing of a refused query ran";
  // Comments and blanks around a statement do not count as a second one.
  EXPECT_TRUE(t.call("plugin:sql|execute", q("  -- a note\n INSERT INTO conversations VALUES ('d', 't', 1, 1); ")).ok);

  // This copy of the schema is compared again after the dashboard has reopened the database.
  const auto schema_query = q("SELECT type, name, sql FROM sqlite_master ORDER BY name");
  const auto schema = t.call("plugin:sql|select", schema_query).value;
  ASSERT_FALSE(schema.empty());
  for (const char* window : {"main", "dashboard"}) {
    SCOPED_TRACE(window);
    t.call("plugin:sql|execute", q("PRAGMA writable_schema = ON"), window);
    auto corrupt = t.call(
        "plugin:sql|execute",
        q("UPDATE sqlite_master SET sql = 'CREATE TABLE conversations (x)' WHERE name = 'conversations'"), window);
    EXPECT_FALSE(corrupt.ok) << corrupt.value;
    EXPECT_FALSE(t.call("plugin:sql|execute", q("DELETE FROM sqlite_master WHERE type = 'trigger'"), window).ok);
  }
  // Closing and loading again gives the dashboard a new connection, which has to read the schema
  // from the file.
  ASSERT_TRUE(t.call("plugin:sql|close", json::object(), "dashboard").ok);
  ASSERT_TRUE(t.call("plugin:sql|load", {{"db", kDb}}, "dashboard").ok);
  EXPECT_EQ(t.call("plugin:sql|select", schema_query, "dashboard").value, schema);
  auto row = t.call("plugin:sql|select", q("SELECT id, title FROM conversations"), "dashboard");
  // Row 'd' alone is left, since the inserts of 'a', 'b' and 'c' were refused together with their
  // tails.
  EXPECT_EQ(row.value, json::parse(R"([{"id":"d","title":"t"}])"));
}

TEST_F(SqlService, CascadesAndRefusesATamperedDatabase) {
  ASSERT_TRUE(t.call("plugin:sql|execute", q("INSERT INTO conversations VALUES ('c', 't', 1, 1)")).ok);
  ASSERT_TRUE(t.call("plugin:sql|execute", q("INSERT INTO messages VALUES ('m', 'c', 'user', 'x', 1, NULL)")).ok);
  // One conversation is counted although its message goes too: rows deleted by the cascade are not
  // part of rowsAffected.
  EXPECT_EQ(t.call("plugin:sql|execute", q("DELETE FROM conversations")).value["rowsAffected"], 1);
  EXPECT_EQ(t.call("plugin:sql|select", q("SELECT count(*) AS n FROM messages"), "dashboard").value[0]["n"], 0);
  // ATTACH would open a second file next to the configured one, so it is refused even with a bound
  // path.
  EXPECT_FALSE(
      t.call("plugin:sql|execute", q("ATTACH DATABASE ? AS o", {(file().parent_path() / "o.db").string()})).ok);

  // The checksum recorded for migration 2 no longer matches its text. Connections that are already
  // open go on working, so the dashboard has to close and load again for the comparison to take
  // place.
  ASSERT_TRUE(
      t.call("plugin:sql|execute", q("UPDATE _schema_migrations SET checksum = 'changed' WHERE version = 2")).ok);
  ASSERT_TRUE(t.call("plugin:sql|close", json::object(), "dashboard").ok);
  auto reload = t.call("plugin:sql|load", {{"db", kDb}}, "dashboard");
  EXPECT_FALSE(reload.ok);
  EXPECT_THAT(reload.value.get<std::string>(), HasSubstr("migration 2 was previously applied but has been modified"));
}

}  // namespace
