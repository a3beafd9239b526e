#include "setup/message_ids.h"

#include <gtest/gtest.h>

namespace kelpd::setup::KELPD_TEST_FILE {
namespace {

TEST(MessageName, KnownIdsAndTheRest) {
    EXPECT_EQ(message_name(START_REQUEST), "StartRequest");
    EXPECT_EQ(message_name(PING_RESPONSE), "PingResponse");
    EXPECT_EQ(message_name(SETUP_INFO), "SetupInfo");
    // 0 reads the table's own placeholder; 12 is the first index past its end.
    for (std::uint16_t id : {0, 12, 258, 65535}) EXPECT_EQ(message_name(id), "?") << id;
}

}  // namespace
}  // namespace kelpd::setup::KELPD_TEST_FILE
