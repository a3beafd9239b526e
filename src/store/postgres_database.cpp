#include "store/postgres_database.h"

#include <libpq-fe.h>

#include <map>

#include "core/strcat.h"
#include "core/text.h"

namespace kelpd::store {

namespace {

// Every writing transaction of every instance takes this lock first, so that a change that
// reads before it writes (publish, stage, a migration) never races another instance's.
constexpr const char* WRITE_LOCK = "SELECT pg_advisory_xact_lock(3598175)";

using ResultPtr = std::unique_ptr<PGresult, decltype(&PQclear)>;

class PostgresDatabase final : public Database {
  public:
    explicit PostgresDatabase(PGconn* conn) : conn_(conn) {}
    ~PostgresDatabase() override { PQfinish(conn_); }

    Result<Rows> query(std::string_view sql, const std::vector<Value>& params) override {
        std::vector<std::string> texts;
        texts.reserve(params.size());
        std::vector<const char*> values;
        for (const auto& p : params) {
            if (std::holds_alternative<std::nullptr_t>(p)) {
                values.push_back(nullptr);
                continue;
            }
            texts.push_back(std::holds_alternative<std::int64_t>(p)
                                ? std::to_string(std::get<std::int64_t>(p))
                                : std::get<std::string>(p));
            values.push_back(nullptr);
        }
        for (std::size_t i = 0, t = 0; i < params.size(); ++i) {
            if (!std::holds_alternative<std::nullptr_t>(params[i])) values[i] = texts[t++].c_str();
        }
        const int count = static_cast<int>(values.size());
        const ResultPtr res(count == 0 ? PQexec(conn_, postgres_sql(sql).c_str())
                                       : exec_prepared(sql, count, values.data()),
                            PQclear);
        const auto status = PQresultStatus(res.get());
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            return std::unexpected(
                core::str_cat("database: ", core::trim(PQresultErrorMessage(res.get()))));
        }
        Rows rows(PQntuples(res.get()));
        const int columns = PQnfields(res.get());
        for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
            for (int c = 0; c < columns; ++c) {
                if (PQgetisnull(res.get(), r, c)) {
                    rows[r].emplace_back();
                } else {
                    rows[r].emplace_back(
                        std::string(PQgetvalue(res.get(), r, c), PQgetlength(res.get(), r, c)));
                }
            }
        }
        return rows;
    }

    Result<> begin_write() override {
        if (auto begun = query("BEGIN", {}); !begun) return std::unexpected(begun.error());
        if (auto locked = query(WRITE_LOCK, {}); !locked) {
            rollback();
            return std::unexpected(locked.error());
        }
        return {};
    }

    Result<> commit() override {
        if (auto done = query("COMMIT", {}); !done) return std::unexpected(done.error());
        return {};
    }

    void rollback() override { (void)query("ROLLBACK", {}); }

  private:
    // The server's statements (those with parameters) are parsed and planned once per
    // connection.
    PGresult* exec_prepared(std::string_view sql, int count, const char* const* values) {
        auto found = prepared_.find(sql);
        if (found == prepared_.end()) {
            std::string name = "s" + std::to_string(prepared_.size());
            const ResultPtr made(
                PQprepare(conn_, name.c_str(), postgres_sql(sql).c_str(), count, nullptr), PQclear);
            if (PQresultStatus(made.get()) != PGRES_COMMAND_OK) {
                return PQexecParams(conn_, postgres_sql(sql).c_str(), count, nullptr, values,
                                    nullptr, nullptr, 0);  // gives the error's own result
            }
            found = prepared_.emplace(std::string(sql), std::move(name)).first;
        }
        return PQexecPrepared(conn_, found->second.c_str(), count, values, nullptr, nullptr, 0);
    }

    PGconn* conn_;
    std::map<std::string, std::string, std::less<>> prepared_;
};

}  // namespace

std::string postgres_sql(std::string_view sql) {
    std::string out;
    out.reserve(sql.size());
    bool quoted = false;
    for (char c : sql) {
        if (c == '\'') quoted = !quoted;
        out.push_back(!quoted && c == '?' ? '$' : c);
    }
    return out;
}

Result<std::unique_ptr<Database>> open_postgres(const std::string& connection) {
    // Bounds of our own first, so that the operator's connection string can still set them:
    // a database that stops answering fails a request rather than holding a thread.
    const char* const keys[] = {"connect_timeout", "tcp_user_timeout", "dbname", nullptr};
    const char* const values[] = {"5", "5000", connection.c_str(), nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 1);
    auto db = std::make_unique<PostgresDatabase>(conn);
    if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
        // The message, never the connection string: it may hold a password.
        return std::unexpected(
            core::str_cat("cannot open the database: ",
                          conn ? core::trim(PQerrorMessage(conn)) : "out of memory"));
    }
    // Quiet about IF NOT EXISTS and the like; errors still come back with each result.
    (void)db->query("SET client_min_messages TO WARNING", {});
    (void)db->query("SET statement_timeout TO 5000", {});  // milliseconds
    (void)db->query("SET lock_timeout TO 5000", {});
    return db;
}

}  // namespace kelpd::store
