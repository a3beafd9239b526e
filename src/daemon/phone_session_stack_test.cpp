// Sessions run on small stacks of their own (PHONE_THREAD_STACK_BYTES). A road a unit can
// drive, with a flood of unexpected frames, a long phone id, the probes and a refusal that
// starts a program, stays within a quarter of it; the system tests drive the bring-up and
// the trigger on the same size.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <future>

#include "core/settings.h"
#include "core/thread.h"
#include "core/thread_stack.h"
#include "daemon/phone_session.h"
#include "setup/field_codec.h"
#include "setup/frame_writer.h"
#include "setup/message_ids.h"
#include "testing/little_endian.h"
#include "testing/socket_pair.h"
#include "testing/test_root.h"

namespace kelpd::daemon::KELPD_TEST_FILE {
namespace {

TEST(PhoneSessionStack, DeepestRoadStaysWithinAQuarterOfThePhoneStack) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer touches the stack itself";
#endif
    testkit::TestRoot root;
    // Android Auto patched and running without network permission: the refusal writes
    // needs_restart and starts the shell for its chmod.
    const core::PatchMarker marker = core::patch_marker();
    root.write(marker.path,
               std::string(marker.offset, 'P') + testkit::little_endian32(marker.value));
    root.write("/proc/uptime", "1000.00 900.00\n");
    root.write("/proc/net/tcp", "header\n");
    root.write("/proc/812/cmdline", core::aa_package() + std::string("\0", 1));
    root.write("/proc/812/status", "Name:\tx\nGroups:\t1003 \n");
    DaemonState state;
    auto [phone, daemon_side] = testkit::socket_pair();
    auto conn = std::make_shared<core::UniqueFd>(std::move(daemon_side));
    std::promise<std::size_t> touched;
    auto future = touched.get_future();
    ASSERT_TRUE(core::start_thread(
        "session",
        [&, conn] {
            phone_session(state, std::move(*conn));
            touched.set_value(core::stack_bytes_touched());
        },
        core::PHONE_THREAD_STACK_BYTES));

    std::string version;
    setup::put_bytes_field(version, 3, std::string(4000, '\x01') + "\u2026id");
    std::string frames;
    for (int i = 0; i < 100; ++i)
        frames += setup::encode_frame(static_cast<std::uint16_t>(300 + i), "x");
    frames += setup::encode_frame(setup::VERSION_RESPONSE, version);
    ASSERT_EQ(::send(phone.get(), frames.data(), frames.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(frames.size()));
    char sink[4096];
    while (::recv(phone.get(), sink, sizeof sink, 0) > 0) {
    }  // until the refused session closes the channel
    EXPECT_LE(future.get(), core::PHONE_THREAD_STACK_BYTES / 4);
    const std::vector<std::string> log = root.log_messages();
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "cannot serve phone: Android Auto has no network permission yet; the "
                         "radio needs a restart"),
              1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "<- ? (300) before version"), 1);
}

}  // namespace
}  // namespace kelpd::daemon::KELPD_TEST_FILE
