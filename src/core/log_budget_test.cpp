#include "core/log_budget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/strcat.h"
#include "testing/test_root.h"

namespace kelpd::core::KELPD_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

TEST(LogBudget, LinesPastTheWindowsShareAreCountedAndToldOnceTheWindowIsOver) {
    testkit::TestRoot root;
    MonoTime now = MonoTime{} + 1000h;
    LogBudget budget(
        3, 60s, [](std::uint64_t n) { return str_cat(n, " not logged"); }, [&] { return now; });
    int made = 0;
    const auto line = [&](int i) {
        return [&made, i] {
            ++made;
            return str_cat("line ", i);
        };
    };

    for (int i = 1; i <= 5; ++i) EXPECT_EQ(budget.log(line(i)), i <= 3) << i;
    EXPECT_EQ(made, 3) << "a line past the share is not even made";
    budget.skip(10);
    now += 59s;
    EXPECT_FALSE(budget.log(line(6), 4));
    EXPECT_EQ(root.log_messages(), (Lines{"line 1", "line 2", "line 3"}));

    now += 1s;
    EXPECT_TRUE(budget.log(line(7)));
    budget.skip(1);
    now += 60s;
    budget.skip(0);
    budget.skip(0);
    EXPECT_EQ(root.log_messages(),
              (Lines{"line 1", "line 2", "line 3", "16 not logged", "line 7", "1 not logged"}));
}

}  // namespace
}  // namespace kelpd::core::KELPD_TEST_FILE
