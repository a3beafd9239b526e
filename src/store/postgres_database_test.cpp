/*
 * Checks two pure text functions, the rewriting of parameters and the recognition of PostgreSQL
 * targets, so no database is needed.
 */
#include "store/postgres_database.h"

#include <gtest/gtest.h>

#include "store/open_database.h"

namespace kelpd::store::KELPD_TEST_FILE {
namespace {

// The doubled quote in 'it''s?' flips the quoted state twice, so the '?' after it still counts as
// quoted.
TEST(PostgresDatabaseTest, ParametersAreRewrittenOutsideQuotedTextOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"SELECT ?1", "SELECT $1"},
        {"UPDATE t SET a = ?2 WHERE b = ?1", "UPDATE t SET a = $2 WHERE b = $1"},
        {"SELECT 'what?' || ?1", "SELECT 'what?' || $1"},
        {"SELECT 'it''s?', ?1", "SELECT 'it''s?', $1"},
    };
    for (const auto& [sql, expected] : cases) EXPECT_EQ(postgres_sql(sql), expected) << sql;
}

// A target counts as key=value only if '=' directly follows a nonempty word: "./a=b.db" stops at
// its first '.', and "=x" has no word.
TEST(PostgresDatabaseTest, TargetsAreToldApartFromFilePaths) {
    const std::pair<const char*, bool> cases[] = {
        {"postgresql://store@db/kelp", true},
        {"postgres://db/kelp", true},
        {"host=/run/postgresql dbname=kelp", true},
        {"dbname=kelp", true},
        {"/var/lib/kelpd-store/store.db", false},
        {"store.db", false},
        {"./a=b.db", false},
        {"=x", false},
    };
    for (const auto& [target, postgres] : cases) {
        EXPECT_EQ(is_postgres_target(target), postgres) << target;
    }
}

}  // namespace
}  // namespace kelpd::store::KELPD_TEST_FILE
