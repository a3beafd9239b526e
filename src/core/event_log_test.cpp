#include "core/event_log.h"

#include <gtest/gtest.h>

namespace kelpd::core::KELPD_TEST_FILE {
namespace {

TEST(FormatLogLine, CivilDateAndZeroPadding) {
    struct Case {
        std::int64_t secs;
        const char* line;
    } cases[] = {
        {59, "1970-01-01 00:00:59Z m\n"},
        {-5, "1970-01-01 00:00:00Z m\n"},  // before the epoch
        {1714571107, "2024-05-01 13:45:07Z m\n"},
        {951782400, "2000-02-29 00:00:00Z m\n"},   // leap day of a century leap year
        {4107542399, "2100-02-28 23:59:59Z m\n"},  // 2100 is not a leap year
        {253402300799, "9999-12-31 23:59:59Z m\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_log_line(c.secs, "m"), c.line) << c.secs;
}

TEST(FormatLogLine, MessageIsWrittenAsGiven) {
    EXPECT_EQ(format_log_line(0, "a\nb %s {}"), "1970-01-01 00:00:00Z a\nb %s {}\n");
}

TEST(BoundedMessage, LongMessagesAreCutAtAWholeCharacterWithTheCountShown) {
    const std::string fits(LOG_MESSAGE_MAX_BYTES, 'a');
    EXPECT_EQ(bounded_message(fits), fits);
    EXPECT_EQ(bounded_message(fits + "bc"), fits + " [2 more bytes cut]");
    // A two-byte character straddling the bound goes whole into the cut part.
    const std::string straddles = std::string(LOG_MESSAGE_MAX_BYTES - 1, 'a') + "\xC3\xA9z";
    EXPECT_EQ(bounded_message(straddles),
              std::string(LOG_MESSAGE_MAX_BYTES - 1, 'a') + " [3 more bytes cut]");
    const std::string huge(64 << 20, 'x');
    EXPECT_EQ(bounded_message(huge).size(), LOG_MESSAGE_MAX_BYTES + 26);
}

}  // namespace
}  // namespace kelpd::core::KELPD_TEST_FILE
