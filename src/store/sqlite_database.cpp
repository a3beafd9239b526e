#include "store/sqlite_database.h"

#include <sqlite3.h>

#include "core/strcat.h"

namespace kelpd::store {

namespace {

// A writer waits this long for another's lock before the statement fails.
constexpr int BUSY_TIMEOUT_MS = 5'000;

class SqliteDatabase final : public Database {
  public:
    explicit SqliteDatabase(sqlite3* db) : db_(db) {}
    ~SqliteDatabase() override { sqlite3_close_v2(db_); }

    Engine engine() const override { return Engine::sqlite; }

    Result<Rows> query(std::string_view sql, const std::vector<Value>& params) override {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
            SQLITE_OK) {
            return std::unexpected(error("prepare"));
        }
        const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw,
                                                                              sqlite3_finalize);
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (!bind(raw, static_cast<int>(i + 1), params[i]))
                return std::unexpected(error("bind"));
        }
        Rows rows;
        for (;;) {
            const int step = sqlite3_step(raw);
            if (step == SQLITE_DONE) return rows;
            if (step != SQLITE_ROW) return std::unexpected(error("step"));
            Row& row = rows.emplace_back();
            for (int c = 0, n = sqlite3_column_count(raw); c < n; ++c) {
                const auto* text = sqlite3_column_text(raw, c);
                if (text == nullptr) {
                    row.emplace_back();
                } else {
                    row.emplace_back(std::string(reinterpret_cast<const char*>(text),
                                                 sqlite3_column_bytes(raw, c)));
                }
            }
        }
    }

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
        return cat("database: ", what, ": ", sqlite3_errmsg(db_));
    }

    sqlite3* db_;
};

}  // namespace

Result<std::unique_ptr<Database>> open_sqlite(const std::string& path, bool durable) {
    sqlite3* raw = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    const int opened = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    auto db = std::make_unique<SqliteDatabase>(raw);
    if (opened != SQLITE_OK) {
        return std::unexpected(cat("cannot open the database ", path, ": ",
                                   raw ? sqlite3_errmsg(raw) : sqlite3_errstr(opened)));
    }
    sqlite3_busy_timeout(raw, BUSY_TIMEOUT_MS);
    sqlite3_extended_result_codes(raw, 1);
    // WAL: readers never wait for the writer; NORMAL syncs at checkpoints only, FULL at
    // every commit.
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA foreign_keys=ON",
                               durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL"}) {
        if (auto done = db->run(pragma); !done) {
            return std::unexpected(cat("cannot open the database ", path, ": ", done.error()));
        }
    }
    return db;
}

}  // namespace kelpd::store
