// The store's one view of its database, whichever engine holds it: statements with bound
// parameters and rows of text, inside transactions. SQLite for one machine, PostgreSQL for
// several store instances behind one address; the same SQL runs on both (parameters are
// written ?1, ?2, ...).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelpd::store {

using Value = std::variant<std::nullptr_t, std::int64_t, std::string>;
using Row = std::vector<std::optional<std::string>>;
using Rows = std::vector<Row>;

template <class T = void>
using Result = std::expected<T, std::string>;

class Database {
  public:
    virtual ~Database() = default;
    // One statement; rows in text form, NULL as an empty optional.
    virtual Result<Rows> query(std::string_view sql, const std::vector<Value>& params = {}) = 0;
    // A transaction that takes the write lock at once (SQLite: BEGIN IMMEDIATE), so that a
    // change reads what it changes without racing another writer.
    virtual Result<> begin_write() = 0;
    virtual Result<> commit() = 0;
    virtual void rollback() = 0;
    // What a server does now and then so that requests need not: SQLite copies its
    // write-ahead log into the database file here instead of in some request's write.
    virtual Result<> housekeeping() { return {}; }
};

// Runs `change` inside begin_write/commit; any failure rolls everything back.
template <class F>
auto in_transaction(Database& db, F&& change) -> decltype(change()) {
    if (auto begun = db.begin_write(); !begun) return std::unexpected(begun.error());
    auto result = change();
    if (!result) {
        db.rollback();
        return result;
    }
    if (auto done = db.commit(); !done) {
        db.rollback();
        return std::unexpected(done.error());
    }
    return result;
}

// The one value of a query that yields at most one row of one column.
Result<std::optional<std::string>> query_value(Database& db, std::string_view sql,
                                               const std::vector<Value>& params = {});

}  // namespace kelpd::store
