#include "store/schema.h"

#include <array>
#include <span>
#include <string_view>

#include "core/strcat.h"
#include "core/text.h"

namespace kelpd::store {

namespace {

// Migration N (from 1) takes a database from version N-1 to N. Append only: a published
// migration never changes, since databases in the field already ran it.
constexpr std::array<std::string_view, 7> MIGRATION_1 = {
    // The reply a unit gets, made once at publishing and never changed.
    "CREATE TABLE sets (name TEXT PRIMARY KEY, published_at BIGINT NOT NULL,"
    " digest TEXT NOT NULL, reply TEXT NOT NULL, retired_at BIGINT)",
    // One row: the set for everyone, the one it replaced, and a set on its way out to a
    // share of the units.
    "CREATE TABLE rollout (id INTEGER PRIMARY KEY CHECK (id = 1),"
    " default_set TEXT REFERENCES sets(name), previous_default TEXT REFERENCES sets(name),"
    " staged_set TEXT REFERENCES sets(name), staged_percent INTEGER NOT NULL DEFAULT 0)",
    "INSERT INTO rollout (id) VALUES (1)",
    "CREATE TABLE assignments (unit TEXT PRIMARY KEY,"
    " set_name TEXT NOT NULL REFERENCES sets(name))",
    // quick_asks: asks in a row that came within a run's retry of the one before.
    "CREATE TABLE units (unit TEXT PRIMARY KEY, first_seen BIGINT NOT NULL,"
    " last_seen BIGINT NOT NULL, asks BIGINT NOT NULL, quick_asks BIGINT NOT NULL,"
    " last_set TEXT, last_reason TEXT NOT NULL)",
    // The one index of units besides its key: each answer rewrites the unit's row, and
    // every index more is more to write per answer.
    // What the operator changed and when, written in the change's own transaction.
    "CREATE TABLE changes (id BIGINT PRIMARY KEY, at BIGINT NOT NULL, what TEXT NOT NULL)",
    "CREATE INDEX assignments_by_set ON assignments (set_name)",
};

constexpr std::array<std::span<const std::string_view>, 1> MIGRATIONS = {MIGRATION_1};

Result<int> current_version(Database& db) {
    if (auto made =
            db.query("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
        !made) {
        return std::unexpected(made.error());
    }
    auto value = query_value(db, "SELECT MAX(version) FROM schema_version");
    if (!value) return std::unexpected(value.error());
    if (!*value) return 0;
    const auto version = core::parse_u64(**value);
    if (!version) return std::unexpected(core::str_cat("database: bad schema version ", **value));
    return static_cast<int>(*version);
}

}  // namespace

int schema_version() { return static_cast<int>(MIGRATIONS.size()); }

Result<> migrate(Database& db) {
    return in_transaction(db, [&]() -> Result<> {
        const auto version = current_version(db);
        if (!version) return std::unexpected(version.error());
        if (*version > schema_version()) {
            return std::unexpected(core::str_cat("database schema version ", *version,
                                                 " is newer than this kelpd-store's (",
                                                 schema_version(), ")"));
        }
        for (int next = *version + 1; next <= schema_version(); ++next) {
            for (std::string_view statement : MIGRATIONS[next - 1]) {
                if (auto done = db.query(statement); !done) return std::unexpected(done.error());
            }
            if (auto done = db.query("INSERT INTO schema_version (version) VALUES (?1)",
                                     {std::int64_t{next}});
                !done) {
                return std::unexpected(done.error());
            }
        }
        return {};
    });
}

}  // namespace kelpd::store
