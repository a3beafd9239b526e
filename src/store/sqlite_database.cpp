#include "store/sqlite_database.h"

#include <sqlite3.h>

#include <chrono>
#include <map>
#include <mutex>

#include "core/strcat.h"

namespace kelpd::store {

namespace {

// A writer waits this long for another's lock before the statement fails.
constexpr std::chrono::milliseconds BUSY_TIMEOUT{5'000};

class SqliteDatabase final : public Database {
  public:
    explicit SqliteDatabase(sqlite3* db) : db_(db) {}
    ~SqliteDatabase() override {
        statements_.clear();
        sqlite3_close_v2(db_);
    }

    Result<Rows> query(std::string_view sql, const std::vector<Value>& params) override {
        auto prepared = statement(sql);
        if (!prepared) return std::unexpected(prepared.error());
        sqlite3_stmt* stmt = *prepared;
        // Left ready for its next use, whatever happens here.
        const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_reset)> reset(stmt, sqlite3_reset);
        sqlite3_clear_bindings(stmt);
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (!bind(stmt, static_cast<int>(i + 1), params[i])) {
                return std::unexpected(error("bind"));
            }
        }
        // The server's threads write one at a time here rather than meet in SQLite's lock,
        // whose waiting sleeps; other processes still meet there.
        std::unique_lock<std::timed_mutex> writing;
        if (!sqlite3_stmt_readonly(stmt) && sqlite3_get_autocommit(db_)) {
            // Bounded as SQLite's own wait is: a writer stuck behind another process's
            // lock must not hold every later request up by its whole wait each.
            writing = std::unique_lock(write_lock(), BUSY_TIMEOUT);
            if (!writing) return std::unexpected("database: busy: another write takes too long");
        }
        Rows rows;
        for (;;) {
            const int step = sqlite3_step(stmt);
            if (step == SQLITE_DONE) return rows;
            if (step != SQLITE_ROW) return std::unexpected(error("step"));
            Row& row = rows.emplace_back();
            for (int c = 0, n = sqlite3_column_count(stmt); c < n; ++c) {
                const auto* text = sqlite3_column_text(stmt, c);
                if (text == nullptr) {
                    row.emplace_back();
                } else {
                    row.emplace_back(std::string(reinterpret_cast<const char*>(text),
                                                 sqlite3_column_bytes(stmt, c)));
                }
            }
        }
    }

    Result<> housekeeping() override { return run("PRAGMA wal_checkpoint(PASSIVE)"); }

    Result<> begin_write() override { return run("BEGIN IMMEDIATE"); }
    Result<> commit() override { return run("COMMIT"); }
    void rollback() override {
        if (!sqlite3_get_autocommit(db_)) (void)run("ROLLBACK");
    }

    Result<> run(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            return std::unexpected(error(sql));
        }
        return {};
    }

  private:
    static std::timed_mutex& write_lock() {
        static std::timed_mutex lock;
        return lock;
    }

    // Prepared once per connection: the server runs the same few statements all day.
    Result<sqlite3_stmt*> statement(std::string_view sql) {
        const auto found = statements_.find(sql);
        if (found != statements_.end()) return found->second.get();
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                               SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK) {
            return std::unexpected(error("prepare"));
        }
        statements_.emplace(std::string(sql), Statement(raw, sqlite3_finalize));
        return raw;
    }

    static bool bind(sqlite3_stmt* stmt, int index, const Value& value) {
        if (std::holds_alternative<std::nullptr_t>(value)) {
            return sqlite3_bind_null(stmt, index) == SQLITE_OK;
        }
        if (const auto* number = std::get_if<std::int64_t>(&value)) {
            return sqlite3_bind_int64(stmt, index, *number) == SQLITE_OK;
        }
        const auto& text = std::get<std::string>(value);
        return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8) == SQLITE_OK;
    }

    std::string error(std::string_view what) const {
        return core::str_cat("database: ", what, ": ", sqlite3_errmsg(db_));
    }

    using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;
    sqlite3* db_;
    std::map<std::string, Statement, std::less<>> statements_;
};

}  // namespace

Result<std::unique_ptr<Database>> open_sqlite(const std::string& path, bool durable) {
    sqlite3* raw = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    const int opened = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    auto db = std::make_unique<SqliteDatabase>(raw);
    if (opened != SQLITE_OK) {
        return std::unexpected(core::str_cat("cannot open the database ", path, ": ",
                                             raw ? sqlite3_errmsg(raw) : sqlite3_errstr(opened)));
    }
    sqlite3_busy_timeout(raw, static_cast<int>(BUSY_TIMEOUT.count()));
    sqlite3_extended_result_codes(raw, 1);
    // WAL: readers never wait for the writer; NORMAL syncs at checkpoints only, FULL at
    // every commit. The server's connections leave checkpoints to its housekeeping.
    for (const char* pragma :
         {"PRAGMA journal_mode=WAL", "PRAGMA foreign_keys=ON",
          durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL",
          durable ? "PRAGMA wal_autocheckpoint=1000" : "PRAGMA wal_autocheckpoint=0"}) {
        if (auto done = db->run(pragma); !done) {
            return std::unexpected(
                core::str_cat("cannot open the database ", path, ": ", done.error()));
        }
    }
    return db;
}

}  // namespace kelpd::store
