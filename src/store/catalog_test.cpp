#include "store/catalog.h"

#include <gtest/gtest.h>

#include "store/answer.h"
#include "store/open_database.h"
#include "store/schema.h"

namespace kelpd::store::KELPD_TEST_FILE {
namespace {

std::unique_ptr<Database> fresh_database() {
    auto db = open_database(":memory:", false);
    EXPECT_TRUE(db.has_value());
    EXPECT_TRUE(migrate(**db).has_value());
    return std::move(*db);
}

TEST(CatalogTest, AUnitShowsAsAskingEveryMinuteOnlyWhileItStillAsks) {
    auto db = fresh_database();
    ReplyCache cache;
    // Asks a minute apart (runs that fail), then the unit falls silent (a run succeeded).
    for (std::int64_t at : {0, 60, 125, 190}) ASSERT_TRUE(answer_unit(*db, cache, "HU-1", at));
    ASSERT_TRUE(answer_unit(*db, cache, "HU-2", 0));
    ASSERT_TRUE(answer_unit(*db, cache, "HU-2", 500));  // a day's single ask, later again

    const auto at = [&](std::int64_t now) {
        const auto listed = list_units(*db, now);
        std::vector<std::string> units;
        for (const auto& u : *listed) units.push_back(u.unit);
        return units;
    };
    EXPECT_EQ(at(200), std::vector<std::string>{"HU-1"});
    EXPECT_EQ(at(190 + QUICK_ASK_SECS + 1), std::vector<std::string>{});
    const auto all = *list_units(*db);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].unit, "HU-2");  // newest first
    EXPECT_EQ(all[1].asks, 4);
    EXPECT_EQ(all[1].last_reason, "none");
}

TEST(CatalogTest, MadeUpUnitsCannotGrowTheTableWithoutEnd) {
    auto db = fresh_database();
    ReplyCache cache;
    const auto listed = [&] {
        const auto rows = list_units(*db);
        std::vector<std::string> units;
        for (const auto& u : *rows) units.push_back(u.unit);
        return units;
    };
    for (std::int64_t at = 0; at < 5; ++at) {
        ASSERT_TRUE(answer_unit(*db, cache, "HU-" + std::to_string(at), at));
    }
    ASSERT_TRUE(answer_unit(*db, cache, "HU-0", 10));  // seen again: among the latest
    EXPECT_EQ(*forget_units_beyond(*db, 5), 0);
    EXPECT_EQ(listed().size(), 5u);
    EXPECT_EQ(*forget_units_beyond(*db, 3, 1), 2);  // one to a statement
    EXPECT_EQ(listed(), (std::vector<std::string>{"HU-0", "HU-4", "HU-3"}));
    // Those seen in the same second as the last one kept stay.
    ASSERT_TRUE(answer_unit(*db, cache, "HU-5", 10));
    EXPECT_EQ(*forget_units_beyond(*db, 1), 2);
    EXPECT_EQ(listed(), (std::vector<std::string>{"HU-0", "HU-5"}));
}

TEST(CatalogTest, MigratingTwiceIsHarmlessAndANewerDatabaseIsLeftAlone) {
    auto db = fresh_database();
    ASSERT_TRUE(migrate(*db).has_value());
    ASSERT_TRUE(db->query("INSERT INTO schema_version (version) VALUES (?1)",
                          {std::int64_t{schema_version() + 1}}));
    const auto refused = migrate(*db);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "database schema version 2 is newer than this kelpd-store's (1)");
}

}  // namespace
}  // namespace kelpd::store::KELPD_TEST_FILE
