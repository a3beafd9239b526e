#include "store/choice.h"

#include <gtest/gtest.h>

#include <string>

namespace kelpd::store::KELPD_TEST_FILE {
namespace {

struct ChoiceCase {
    const char* name;
    Rollout rollout;
    int bucket;  // of the unit asked about
    std::optional<std::string> set;
    Reason reason = Reason::default_set;
};

// Units whose bucket is known, found by their bucket rather than written down.
std::string unit_in_bucket(int bucket) {
    for (int i = 0;; ++i) {
        std::string unit = "HU-" + std::to_string(i);
        if (unit_bucket(unit) == bucket) return unit;
    }
}

TEST(ChoiceTest, AssignmentThenStagedShareThenDefault) {
    const ChoiceCase cases[] = {
        {"nothing", {}, 0, std::nullopt},
        {"default only", {.default_set = "v1"}, 50, "v1"},
        {"assigned wins", {"v0", "v2", 100, "v1"}, 3, "v0", Reason::assigned},
        {"inside the share", {{}, "v2", 10, "v1"}, 9, "v2", Reason::staged},
        {"at the share's edge", {{}, "v2", 10, "v1"}, 10, "v1"},
        {"no default outside the share", {{}, "v2", 10, {}}, 40, std::nullopt},
        {"share of 0", {{}, "v2", 0, "v1"}, 0, "v1"},
        {"share of 100", {{}, "v2", 100, "v1"}, 99, "v2", Reason::staged},
    };
    for (const auto& c : cases) {
        const auto got = choose_set(c.rollout, unit_in_bucket(c.bucket));
        ASSERT_EQ(got.has_value(), c.set.has_value()) << c.name;
        if (!got) continue;
        EXPECT_EQ(got->set, *c.set) << c.name;
        EXPECT_EQ(got->reason, c.reason) << c.name;
    }
}

TEST(ChoiceTest, BucketsSpreadEvenlyAndAUnitStaysInAsTheShareGrows) {
    int counts[100] = {};
    constexpr int UNITS = 20'000;
    for (int i = 0; i < UNITS; ++i) {
        const std::string unit = "unit-" + std::to_string(i);
        const int bucket = unit_bucket(unit);
        ASSERT_GE(bucket, 0);
        ASSERT_LT(bucket, 100);
        ++counts[bucket];
        bool was_in = false;
        for (int share : {5, 20, 50, 100}) {
            const bool in = choose_set({{}, "new", share, "old"}, unit)->set == "new";
            EXPECT_FALSE(was_in && !in) << unit << " left the share at " << share;
            was_in = in;
        }
    }
    for (int count : counts) {
        EXPECT_GT(count, UNITS / 100 / 2);
        EXPECT_LT(count, UNITS / 100 * 2);
    }
}

}  // namespace
}  // namespace kelpd::store::KELPD_TEST_FILE
