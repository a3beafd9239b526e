#include "core/event_log.h"

#include <gtest/gtest.h>

namespace kelpd {
namespace {

struct StampCase {
    std::int64_t unix_secs;
    const char* line;
};

// The instants around 2^31 and 2^32 seconds are where 32-bit arithmetic breaks.
TEST(FormatLogLine, StampsUtcDateAndTime) {
    const StampCase cases[] = {
        {0, "1970-01-01 00:00:00Z hello\n"},
        {-5, "1970-01-01 00:00:00Z hello\n"},
        {951782400, "2000-02-29 00:00:00Z hello\n"},
        {2147483647, "2038-01-19 03:14:07Z hello\n"},
        {2147483648, "2038-01-19 03:14:08Z hello\n"},
        {4107542400, "2100-03-01 00:00:00Z hello\n"},
        {4294967296, "2106-02-07 06:28:16Z hello\n"},
        {253402300799, "9999-12-31 23:59:59Z hello\n"},
    };
    for (const StampCase& c : cases) {
        EXPECT_EQ(format_log_line(c.unix_secs, "hello"), c.line) << c.unix_secs;
    }
}

}  // namespace
}  // namespace kelpd
