// The eight migrations on a real SQLite file, through the SQL service's own opening and
// migration code.
#include "db/migrations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

#include "shell/error.h"
#include "shell/services/sqlite_database.h"
#include "tests/support/temp_home.h"

namespace {

namespace sqlite = shell::services::sqlite;
using shell::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

json select(sqlite3* db, const std::string& query, json values = json::array()) {
  return sqlite::run(db, query, values, true);
}
void execute(sqlite3* db, const std::string& query, json values = json::array()) {
  sqlite::run(db, query, values, false);
}
// Leaves out SQLite's own objects, such as the automatic indexes behind primary keys. The
// migration table's name starts with an underscore, so it stays in and the expected sets must list
// it.
std::set<std::string> names(sqlite3* db, const std::string& type) {
  std::set<std::string> out;
  for (const auto& row :
       select(db, "SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%'", {type}))
    out.insert(row["name"].get<std::string>());
  return out;
}
// Sorted by version because the callers compare the list in order.
std::vector<std::int64_t> recorded_versions(sqlite3* db) {
  std::vector<std::int64_t> out;
  for (const auto& row :
       select(db, std::string("SELECT version FROM ") + sqlite::kMigrationTable + " ORDER BY version"))
    out.push_back(row["version"].get<std::int64_t>());
  return out;
}
// Builds the state of an older database. n must not exceed the number of migrations, as resize
// would otherwise add blank ones.
std::vector<shell::services::Migration> first(size_t n) {
  auto all = pellaro::db::migrations();
  all.resize(n);
  return all;
}

// home must stay above file: members are initialised in the order of declaration, and file is
// built from home's path. The folders under it are not created here, so opening the database has
// to make them.
class Migrations : public ::testing::Test {
 protected:
  pellaro::testing::TempHome home;
  std::filesystem::path file = home.path() / "config" / "com.pellaro.app" / "pellaro.db";
};

// Applied migrations are recorded with their checksum, and a database whose record differs is
// refused. Editing the text of a released migration, even by a space, would therefore lock out
// existing databases; a schema change needs a new migration at the end of the list.
TEST_F(Migrations, TextsAreTheFilesByteForByte) {
  struct Expected {
    int version;
    const char* description;
    size_t size;
    const char* sha256;
  };
  const Expected expected[] = {
      {1, "system_prompts_table", 694, "48416322aa6fbfe35db4bdfa984e05c943e91de0381162f37123f10f9c57f3cb"},
      {2, "create_chat_history_tables", 1675, "a5267025c0e6e54138fb7bdbbc69ab5ac3264bfe5bed0eded233758edd109dc1"},
      {3, "create_durable_memory_table", 632, "f68b94dc5e131157f5c85db8f9d878f665e7059974446eb0fa372fdced926605"},
      {4, "drop_durable_memory_table", 393, "7664ee214403dbb6c59d63c382daa9cc9a09ff2b82048e3122ef041181d3b717"},
      {5, "create_context_documents_table", 541, "886aad9be92fb91591da4eeede2045eecd4853e1e6e0423c00a692bfb84bf8b2"},
      {6, "create_answer_styles_table", 446, "52d09930b2d2f8c7688f3ea6f781ddd763c13de2894dd5f468376a57602ae4f9"},
      {7, "drop_system_prompts_table", 220, "13f5cc2bf917610e3e5cd9f0aeb8b452eb96adbb4620a7743c361b4168547c57"},
      {8, "drop_answer_styles_table", 165, "1f54ffa620f943d23aba10efbbcf1c508026b5c68213169af5c884ceda998deb"},
  };
  auto migrations = pellaro::db::migrations();
  ASSERT_EQ(migrations.size(), 8u);
  for (size_t i = 0; i < migrations.size(); ++i) {
    const auto& m = migrations[i];
    SCOPED_TRACE(m.description);
    EXPECT_EQ(m.version, expected[i].version);
    EXPECT_EQ(m.description, expected[i].description);
    EXPECT_EQ(m.sql.size(), expected[i].size);
    EXPECT_EQ(sqlite::checksum(m.sql), expected[i].sha256);
    // The embedded text is the plain file the web tests load.
    char name[128];
    // Version 1 gives "0001_system_prompts_table.sql", so the version and description together
    // must match the file's name.
    std::snprintf(name, sizeof name, "%04d_%s.sql", m.version, m.description.c_str());
    // Binary mode keeps line ends as they are, which a byte comparison needs.
    std::ifstream in(std::filesystem::path(PELLARO_SOURCE_DIR) / "src/db/migrations" / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), m.sql);
  }
}

TEST_F(Migrations, FreshDatabaseEndsWithTheThreeTablesAndIsPrivate) {
  auto db = sqlite::open(file);
  sqlite::apply_migrations(db.get(), pellaro::db::migrations());
  // The tables that migrations 4, 7 and 8 drop must be missing here, although earlier steps
  // created them.
  EXPECT_EQ(names(db.get(), "table"),
            (std::set<std::string>{"context_documents", "conversations", "messages", sqlite::kMigrationTable}));
  EXPECT_EQ(names(db.get(), "index"),
            (std::set<std::string>{"idx_context_documents_user_scope", "idx_conversations_updated_at",
                                   "idx_messages_conversation_id", "idx_messages_conversation_role",
                                   "idx_messages_conversation_timestamp", "idx_messages_timestamp"}));
  EXPECT_EQ(names(db.get(), "trigger"), (std::set<std::string>{"update_conversation_timestamp_on_message_insert",
                                                               "update_conversation_timestamp_on_message_update"}));
  EXPECT_THAT(recorded_versions(db.get()), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));
  // The journal mode is read back from SQLite, which reports the mode really in force.
  EXPECT_EQ(select(db.get(), "PRAGMA journal_mode")[0]["journal_mode"], "wal");

  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions: owner only, for the file and
  // for its folder.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Opening again applies nothing twice.
  auto installed = select(db.get(), std::string("SELECT version, installed_on FROM ") + sqlite::kMigrationTable);
  // Closes the first connection, so the second one starts from what is on disk.
  db.reset();
  auto again = sqlite::open(file);
  sqlite::apply_migrations(again.get(), pellaro::db::migrations());
  // installed_on is compared as well as the version, so a migration that was recorded anew at a
  // later time would show.
  EXPECT_EQ(select(again.get(), std::string("SELECT version, installed_on FROM ") + sqlite::kMigrationTable),
            installed);
}

// Starts from a database that stopped at version 2 and holds rows, then applies the other six.
// Rows in the tables that remain must survive, while system_prompts goes even though it has a row.
TEST_F(Migrations, VersionTwoDatabaseUpgradesWithItsRows) {
  {
    auto db = sqlite::open(file);
    sqlite::apply_migrations(db.get(), first(2));
    execute(db.get(), "INSERT INTO conversations VALUES ('c1', 'Old', 1, 2)");
    // The message's time of 5 fires the insert trigger, which moves the conversation's updated_at
    // from 2 to 5. That is why 5 is expected after the upgrade.
    execute(db.get(), "INSERT INTO messages VALUES ('m1', 'c1', 'user', 'hello', 5, NULL)");
    execute(db.get(), "INSERT INTO system_prompts (name, prompt) VALUES ('p', 'q')");
  }
  auto db = sqlite::open(file);
  sqlite::apply_migrations(db.get(), pellaro::db::migrations());
  EXPECT_THAT(recorded_versions(db.get()), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));
  EXPECT_EQ(select(db.get(), "SELECT * FROM conversations"),
            json::parse(R"([{"id":"c1","title":"Old","created_at":1,"updated_at":5}])"));
  EXPECT_EQ(select(db.get(), "SELECT id, content FROM messages"), json::parse(R"([{"id":"m1","content":"hello"}])"));
  EXPECT_FALSE(names(db.get(), "table").count("system_prompts"));
}

// The recorded history is compared with the list on every run, also when nothing is left to apply.
// Version 3 is tampered with although version 4 has already dropped its table, and version 9
// stands for a database written by a newer program.
TEST_F(Migrations, RefusesADatabaseWhoseHistoryDiffers) {
  struct Case {
    const char* name;
    const char* tamper;
    const char* error;
  };
  const Case cases[] = {
      {"changed checksum", "UPDATE _schema_migrations SET checksum = 'x' WHERE version = 3",
       "migration 3 was previously applied but has been modified"},
      {"unknown version",
       "INSERT INTO _schema_migrations (version, description, success, checksum, execution_time) VALUES (9, 'future', "
       "1, 'x', 0)",
       "migration 9 was previously applied but is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs an untouched history. The previous case's connection closed at the end of
    // its loop pass, and removing a file that does not exist yet is not an error.
    std::filesystem::remove(file);
    auto db = sqlite::open(file);
    sqlite::apply_migrations(db.get(), pellaro::db::migrations());
    execute(db.get(), c.tamper);
    // The second run must throw; the first, on the same connection, went through because the
    // history was still intact.
    EXPECT_THAT([&] { sqlite::apply_migrations(db.get(), pellaro::db::migrations()); },
                ::testing::ThrowsMessage<shell::Error>(HasSubstr(c.error)));
  }
}

TEST_F(Migrations, FailingMigrationLeavesNeitherChangesNorRecord) {
  auto db = sqlite::open(file);
  auto list = pellaro::db::migrations();
  // The first statement succeeds and the second fails, so half_done exists for a moment. Only
  // undoing the whole migration makes it disappear again; without that, a later attempt would stop
  // at a table that already exists.
  list.push_back({9, "broken", "CREATE TABLE half_done (a);\nINSERT INTO nowhere VALUES (1);\n"});
  EXPECT_THAT([&] { sqlite::apply_migrations(db.get(), list); },
              ::testing::ThrowsMessage<shell::Error>(HasSubstr("migration 9 (broken) failed: no such table: nowhere")));
  EXPECT_FALSE(names(db.get(), "table").count("half_done"));
  // The eight good migrations came before the broken one in the same run and stay applied, so the
  // undo reaches back one migration and not the whole list.
  EXPECT_THAT(recorded_versions(db.get()), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));
}

TEST_F(Migrations, SchemaRules) {
  auto db = sqlite::open(file);
  sqlite::apply_migrations(db.get(), pellaro::db::migrations());
  execute(db.get(), "INSERT INTO conversations VALUES ('c1', 't', 100, 900)");
  // The trigger sets updated_at to the message's time, also when it is older.
  execute(db.get(), "INSERT INTO messages VALUES ('m1', 'c1', 'user', 'q', 300, NULL)");
  EXPECT_EQ(select(db.get(), "SELECT updated_at FROM conversations")[0]["updated_at"], 300);
  // The update trigger is a separate one from the insert trigger and needs its own check: 300
  // becomes 400.
  execute(db.get(), "UPDATE messages SET timestamp = 400 WHERE id = 'm1'");
  EXPECT_EQ(select(db.get(), "SELECT updated_at FROM conversations")[0]["updated_at"], 400);
  // The role "robot" is refused by the table itself, so the rule holds for any writer, not just
  // for the program's own code.
  EXPECT_THAT([&] { execute(db.get(), "INSERT INTO messages VALUES ('m2', 'c1', 'robot', 'q', 1, NULL)"); },
              ::testing::ThrowsMessage<shell::Error>(HasSubstr("CHECK constraint failed")));
  // content and is_enabled are left out on purpose, to show their defaults: an empty text and 1.
  execute(db.get(),
          "INSERT INTO context_documents (document_id, user_scope_id, title, source_type, raw_format, created_at, "
          "updated_at) VALUES ('d', 'local-user', 't', 'paste', 'markdown', 1, 1)");
  EXPECT_EQ(select(db.get(), "SELECT content, is_enabled FROM context_documents"),
            json::parse(R"([{"content":"","is_enabled":1}])"));

  // The cascade works because every connection turns foreign keys on.
  execute(db.get(), "DELETE FROM conversations WHERE id = 'c1'");
  // The count is 0 because m1 went with its conversation and m2 was never stored.
  EXPECT_EQ(select(db.get(), "SELECT count(*) AS n FROM messages")[0]["n"], 0);
  // The counter-check: with foreign keys off, the same kind of delete leaves m3 behind and the
  // count is 1. This shows that the cascade depends on the connection's setting and not on the
  // schema alone.
  execute(db.get(), "PRAGMA foreign_keys = OFF");
  execute(db.get(), "INSERT INTO conversations VALUES ('c2', 't', 1, 1)");
  execute(db.get(), "INSERT INTO messages VALUES ('m3', 'c2', 'user', 'q', 1, NULL)");
  execute(db.get(), "DELETE FROM conversations WHERE id = 'c2'");
  EXPECT_EQ(select(db.get(), "SELECT count(*) AS n FROM messages")[0]["n"], 1);
}

// SQL text alone could otherwise open a second database, write a copy to another path or load a
// library. Each of these must fail as an ordinary error from the connection.
TEST_F(Migrations, ConnectionsCannotReachOtherFiles) {
  auto db = sqlite::open(file);
  auto other = home.path() / "other.db";
  for (const std::string& query :
       {"ATTACH DATABASE '" + other.string() + "' AS o", "VACUUM INTO '" + other.string() + "'",
        std::string("SELECT load_extension('/usr/lib/x.so')")}) {
    SCOPED_TRACE(query);
    EXPECT_THROW(execute(db.get(), query), shell::Error);
  }
  // An error is not enough: the refused statements must not have left even an empty file.
  EXPECT_FALSE(std::filesystem::exists(other));
}

}  // namespace
