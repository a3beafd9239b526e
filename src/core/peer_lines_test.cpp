#include "core/peer_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "core/strcat.h"
#include "testing/minute_budget.h"
#include "testing/test_root.h"

namespace kelpd::core::KELPD_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

struct UidMinute {
    MonoTime now = MonoTime{} + 1000h;
    LogBudget budget{PEER_LINES_PER_MINUTE, 1min,
                     [](std::uint64_t n) { return str_cat(n, " more (uid)"); },
                     [this] { return now; }};
};

long count_prefix(const Lines& log, std::string_view prefix) {
    return std::count_if(log.begin(), log.end(),
                         [&](const std::string& m) { return m.starts_with(prefix); });
}

TEST(PeerLines, AConnectionLogsItsShareAndTellsTheRestAtItsEnd) {
    testkit::TestRoot root;
    UidMinute minute;
    {
        PeerLines lines(1037, &minute.budget);
        for (int i = 0; i < 200; ++i) log_event(str_cat("frame ", i));
        // Another thread's lines are not this connection's.
        std::thread([] { log_event("supervisor line"); }).join();
        lines.end("127.0.0.1:5000");
        log_event("after the connection");
    }
    const Lines log = root.log_messages();
    EXPECT_EQ(count_prefix(log, "frame "), PEER_LINES_PER_CONNECTION);
    EXPECT_EQ(log.back(), "after the connection");
    EXPECT_EQ(log[log.size() - 2], "72 more line(s) of connection 127.0.0.1:5000 not logged");
    EXPECT_EQ(count_prefix(log, "supervisor line"), 1);
}

TEST(PeerLines, ManyShortConnectionsOfOneUidShareAMinutesBudget) {
    testkit::TestRoot root;
    UidMinute minute;
    for (int c = 0; c < 100; ++c) {
        PeerLines lines(2000, &minute.budget);
        for (int i = 0; i < 3; ++i) log_event(str_cat("connection ", c, " line ", i));
        lines.end(str_cat("127.0.0.1:", 6000 + c));
    }
    EXPECT_EQ(root.log_messages().size(), PEER_LINES_PER_MINUTE);
    minute.now += 1min;
    {
        PeerLines lines(2000, &minute.budget);
        log_event("next minute");
        lines.end("127.0.0.1:7000");
    }
    const Lines log = root.log_messages();
    ASSERT_EQ(log.size(), PEER_LINES_PER_MINUTE + 2);
    EXPECT_EQ(log[PEER_LINES_PER_MINUTE], "44 more (uid)");
    EXPECT_EQ(log.back(), "next minute");
}

TEST(PeerLines, EachUidHasABudgetOfItsOwnUpToAFew) {
    EXPECT_EQ(&peer_lines_of(1037), &peer_lines_of(1037));
    EXPECT_NE(&peer_lines_of(1037), &peer_lines_of(2000));
    EXPECT_NE(&peer_lines_of(std::nullopt), &peer_lines_of(2000));
    std::vector<LogBudget*> budgets;
    for (std::uint32_t uid = 10000; uid < 10040; ++uid) budgets.push_back(&peer_lines_of(uid));
    std::sort(budgets.begin(), budgets.end());
    EXPECT_LE(std::unique(budgets.begin(), budgets.end()) - budgets.begin(), 9);
}

}  // namespace
}  // namespace kelpd::core::KELPD_TEST_FILE
