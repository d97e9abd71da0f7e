// "sql": the page's SQLite database.
//   load    {db: "sqlite:<name>"}            -> the db name (the page's handle)
//   execute {db, query, values: [...]}       -> {rowsAffected, lastInsertId}
//   select  {db, query, values: [...]}       -> [{column: value, ...}, ...] (columns in the query's order)
//   close   {db?}                            -> true (every db of the window when absent)
// Each window has its own connection per database, and its statements run on it one after
// another in arrival order, so a window's BEGIN IMMEDIATE ... COMMIT spans several calls
// and is atomic. A transaction left open when the window's page starts again (a reload, a
// new document, a second load) is rolled back. SQLite work runs on the blocking pool and answers from there.
// Only the databases this service was given can be loaded; the file lives in the
// application's configuration directory. Migrations are applied when the configuration
// preloads the database (plugins.sql.preload) and again on every load.
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "shell/app.h"
#include "shell/args.h"
#include "shell/log.h"
#include "shell/services/services.h"
#include "shell/services/sqlite_database.h"

namespace shell::services {
namespace {

/// One window's connection to one database, with its FIFO of statements.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::filesystem::path file, std::shared_ptr<const std::vector<Migration>> migrations)
      : file_(std::move(file)), migrations_(std::move(migrations)) {}

  /// Queues `job`; jobs run one at a time, in order, off the main thread.
  void submit(App& app, std::function<void(Connection&)> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      if (draining_) return;
      draining_ = true;
    }
    auto self = shared_from_this();
    auto& runtime = app.runtime();
    runtime.spawn(drain_off_main(self, runtime));
  }

  sqlite3* database() {
    if (!db_) {
      auto db = sqlite::open(file_);
      sqlite::apply_migrations(db.get(), *migrations_);
      db_ = std::move(db);
    }
    return db_.get();
  }
  void close() { db_.reset(); }
  /// Ends a transaction that a page began and never finished: a reloaded or new document
  /// cannot finish it, and its write lock would shut every other connection out.
  void roll_back_open_transaction() {
    if (db_ && !sqlite3_get_autocommit(db_.get())) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }

 private:
  // A named coroutine: its parameters live in its frame (a lambda's captures would not
  // outlive the call that made it).
  static boost::asio::awaitable<void> drain_off_main(std::shared_ptr<Connection> self, Runtime& runtime) {
    // Jobs inside co_await capture by reference only: g++ 12 destroys temporaries of a
    // co_await expression twice, harmless only for trivially destructible ones. The frame
    // outlives the job.
    co_await runtime.blocking([&self] { self->drain(); });
  }

  void drain() {
    for (;;) {
      std::function<void(Connection&)> job;
      {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) {
          draining_ = false;
          return;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job(*this);
    }
  }

  std::filesystem::path file_;
  std::shared_ptr<const std::vector<Migration>> migrations_;
  sqlite::Database db_;  // touched only by the running job
  std::mutex mutex_;
  std::deque<std::function<void(Connection&)>> jobs_;
  bool draining_ = false;
};

class SqlService : public Service {
 public:
  SqlService(std::string database, std::vector<Migration> migrations)
      : database_(std::move(database)),
        migrations_(std::make_shared<const std::vector<Migration>>(std::move(migrations))) {}

  std::string name() const override { return "sql"; }

  void start(App& app) override {
    const auto& plugins = app.context().config.plugins;
    if (!plugins.contains("sql") || !plugins["sql"].contains("preload")) return;
    for (const auto& name : plugins["sql"]["preload"]) {
      if (!name.is_string()) continue;
      try {
        auto db = sqlite::open(file_for(app, name.get<std::string>()));
        sqlite::apply_migrations(db.get(), *migrations_);
      } catch (const std::exception& e) {
        // The page's load retries and reports the same error.
        eprintln("Failed to prepare database " + name.get<std::string>() + ": " + e.what());
      }
    }
  }

  void document_started(App& app, const std::string& window_label) override {
    std::vector<std::shared_ptr<Connection>> connections;
    {
      std::lock_guard lock(mutex_);
      for (auto& [key, connection] : connections_)
        if (key.first == window_label) connections.push_back(connection);
    }
    // Queued behind the previous document's statements, ahead of any of the new one's.
    for (auto& connection : connections) connection->submit(app, [](Connection& c) { c.roll_back_open_transaction(); });
  }

  void handle(App& app, const std::string& command, const Invoke& call) override {
    if (command == "load") {
      auto db = arg<std::string>(call, "db");
      auto connection = connection_for(app, call.window_label(), db, true);
      connection->submit(app, [call, db](Connection& c) {
        try {
          // A page loads the database when it starts: nothing of a previous one stays open.
          c.roll_back_open_transaction();
          c.database();
          call.resolve(db);
        } catch (const std::exception& e) {
          call.reject(e.what());
        }
      });
    } else if (command == "execute" || command == "select") {
      auto db = arg<std::string>(call, "db");
      auto query = arg<std::string>(call, "query");
      auto values = optional_arg<json>(call, "values").value_or(json::array());
      auto connection = connection_for(app, call.window_label(), db, false);
      bool rows = command == "select";
      connection->submit(app, [call, query, values, rows](Connection& c) {
        try {
          // Rows go out as written from the statement: no document is built and dumped. Each
          // full part is sent at once, so the page reads the first while the rest is written.
          auto send = [&call](std::vector<std::uint8_t>&& part) {
            std::vector<std::vector<std::uint8_t>> one;
            one.push_back(std::move(part));
            call.send_parts(raw_json_array_parts(std::move(one)));
          };
          if (rows)
            call.resolve(
                raw_json_array_parts(sqlite::select_json(c.database(), query, values, sqlite::kRowsPartBytes, send)));
          else
            call.resolve(sqlite::run(c.database(), query, values, false));
        } catch (const std::exception& e) {
          call.reject(e.what());
        }
      });
    } else if (command == "close") {
      auto db = optional_arg<std::string>(call, "db");
      std::vector<std::shared_ptr<Connection>> closing;
      {
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
          if (it->first.first == call.window_label() && (!db || it->first.second == *db)) {
            closing.push_back(it->second);
            it = connections_.erase(it);
          } else {
            ++it;
          }
        }
      }
      if (closing.empty()) {
        call.resolve(true);
        return;
      }
      // Each closes after the statements already queued on it; the last one answers.
      auto remaining = std::make_shared<std::atomic<size_t>>(closing.size());
      for (auto& connection : closing)
        connection->submit(app, [call, remaining](Connection& c) {
          c.close();
          if (--*remaining == 0) call.resolve(true);
        });
    } else {
      call.reject("plugin:sql|" + command + " not found");
    }
  }

 private:
  std::filesystem::path file_for(App& app, const std::string& db) const {
    // Only the configured database: a page cannot name a path of its own choosing.
    if (db != database_) throw Error("database `" + db + "` is not available: only " + database_ + " can be loaded");
    return app.app_config_dir() / db.substr(db.find(':') + 1);
  }

  std::shared_ptr<Connection> connection_for(App& app, const std::string& window, const std::string& db, bool create) {
    std::lock_guard lock(mutex_);
    auto key = std::make_pair(window, db);
    if (auto it = connections_.find(key); it != connections_.end()) return it->second;
    if (!create) throw Error("database " + db + " is not loaded");
    auto connection = std::make_shared<Connection>(file_for(app, db), migrations_);
    connections_[key] = connection;
    return connection;
  }

  std::string database_;
  std::shared_ptr<const std::vector<Migration>> migrations_;
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<Connection>> connections_;
};

}  // namespace

std::shared_ptr<Service> make_sql_service(std::string database, std::vector<Migration> migrations) {
  if (database.rfind("sqlite:", 0) != 0 || database.find('/') != std::string::npos ||
      database.find("..") != std::string::npos)
    throw Error("invalid database name `" + database + "`");
  return std::make_shared<SqlService>(std::move(database), std::move(migrations));
}

}  // namespace shell::services
