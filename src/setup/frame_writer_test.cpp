#include "setup/frame_writer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <vector>

#include "testing/hex.h"
#include "testing/socket_pair.h"
#include "testing/test_root.h"

namespace kelpd::setup::KELPD_TEST_FILE {
namespace {

using testkit::hex;
using testkit::to_hex;

// Takes what is already buffered and stops at the first read that finds nothing, so it never
// waits. The 70000 bytes exceed the largest frame, 65539, so surplus bytes would show up in the
// comparison.
std::string read_available(int fd) {
    std::string out(70000, '\0');
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::recv(fd, out.data() + got, out.size() - got, MSG_DONTWAIT);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

TEST(SendFrame, WritesHeaderAndPayloadAndLogsAllButPingResponses) {
    testkit::TestRoot root;
    const std::string start_request(19, 's');
    const std::string largest(MAX_FRAME_PAYLOAD, 'p');
    const struct {
        std::uint16_t id;
        std::string payload;
        std::string_view header;
        std::vector<std::string> logged;
    } cases[] = {
        {9, "", "00 00 00 09", {}},
        {9, largest, "FF FF 00 09", {}},
        {1, start_request, "00 13 00 01", {"-> StartRequest (1) 19 bytes"}},
        {3, "", "00 00 00 03", {"-> InfoResponse (3) 0 bytes"}},
        {258, "xyz", "00 03 01 02", {"-> ? (258) 3 bytes"}},
    };
    for (const auto& c : cases) {
        auto [ours, phone] = testkit::socket_pair();
        const std::size_t before = root.log_messages().size();
        ASSERT_TRUE(send_frame(ours.get(), c.id, c.payload).has_value()) << c.id;
        EXPECT_EQ(read_available(phone.get()), hex(c.header) + c.payload) << c.id;
        const auto messages = root.log_messages();
        EXPECT_EQ(std::vector(messages.begin() + before, messages.end()), c.logged) << c.id;
    }
}

TEST(SendFrame, PeerGoneIsAnErrorNotASignalAndIsNotLogged) {
    testkit::TestRoot root;
    auto [ours, phone] = testkit::socket_pair();
    phone.reset();
    // SIGPIPE keeps its default action in the test process: raising it would end the test.
    const auto sent = send_frame(ours.get(), 4, "payload");
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().text, "Broken pipe");
    EXPECT_EQ(sent.error().code, EPIPE);
    EXPECT_TRUE(root.log_messages().empty());
}

TEST(SendFrame, RefusesAPayloadThatWouldWrapTheLength) {
    auto [ours, phone] = testkit::socket_pair();
    const auto sent = send_frame(ours.get(), 3, std::string(MAX_FRAME_PAYLOAD + 1, 'x'));
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().text, "payload of 65536 bytes does not fit a frame");
    EXPECT_EQ(read_available(phone.get()), "");
}

}  // namespace
}  // namespace kelpd::setup::KELPD_TEST_FILE
