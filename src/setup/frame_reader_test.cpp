/*
 * Runs the real reader thread on one end of a socket pair while the test plays the phone on the
 * other. Streams are written as raw hex or with encode_frame(), and the frames are taken from the
 * returned receiver. Closing or shutting down a socket ends the reader, which the tests see as a
 * closed queue. Waits for frames carry a deadline, so a stuck reader appears as a timeout.
 */
#include "setup/frame_reader.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "core/socket.h"
#include "core/strcat.h"
#include "setup/frame_writer.h"
#include "testing/eventually.h"
#include "testing/hex.h"
#include "testing/socket_pair.h"

namespace kelpd::setup::KELPD_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using testkit::hex;

// Every frame until the queue closes, as "id:payload-hex" items. Bounded, so that a
// reader that never ends fails the test instead of hanging it.
std::vector<std::string> drain(FrameReceiver& receiver) {
    std::vector<std::string> frames;
    // One deadline for the whole drain rather than one per frame, so a steady trickle can't
    // stretch it.
    const core::MonoTime deadline = core::mono_now() + testkit::BOUND;
    while (true) {
        auto f = recv_frame_until(receiver, deadline);
        if (!f) {
            if (f.error() == RecvEnd::TIMEOUT) frames.push_back("timeout: the reader did not end");
            return frames;
        }
        frames.push_back(core::str_cat(f->id, ":", testkit::to_hex(f->payload)));
    }
}

FrameReceiver reader_on(core::UniqueFd connection, std::size_t queue_bytes = FRAME_QUEUE_BYTES) {
    auto receiver = spawn_frame_reader(std::move(connection), queue_bytes);
    // A fatal gtest assertion works only in a function returning void, so this helper aborts
    // instead.
    if (!receiver) std::abort();
    return std::move(*receiver);
}

TEST(FrameReader, CutsTheStreamIntoFramesAndDropsAPartialOne) {
    const std::string large = std::string(65535, '\xAB');
    const struct {
        std::string_view name;
        std::string stream;
        std::vector<std::string> frames;
    } cases[] = {
        {"empty payload", hex("00 00 00 08"), {"8:"}},
        {"16-bit id", hex("00 03 01 02 0A 0B 0C"), {"258:0A 0B 0C"}},
        {"back to back",
         hex("00 01 00 05 AA 00 00 00 02 00 02 FF FF 01 02"),
         {"5:AA", "2:", "65535:01 02"}},
        {"closed after two header bytes", hex("00 01 00 05 AA 00 00"), {"5:AA"}},
        {"closed mid-payload", hex("00 05 00 01 AA BB"), {}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) {
        // Each stream is sent twice: byte by byte, which splits every header and payload, and in a
        // single write, where frames arrive back to back. In the 16-bit id row, 00 03 is the
        // length and 01 02 the id, 256 + 2 = 258.
        for (const std::size_t chunk : {std::size_t{1}, c.stream.size() + 1}) {
            auto [ours, phone] = testkit::socket_pair();
            FrameReceiver receiver = reader_on(std::move(ours));
            for (std::size_t at = 0; at < c.stream.size(); at += chunk) {
                ASSERT_TRUE(
                    core::send_all(phone.get(), std::string_view(c.stream).substr(at, chunk)));
            }
            // Ends the stream; without it drain() would run into its deadline.
            phone.reset();
            EXPECT_EQ(drain(receiver), c.frames) << c.name << ", written in pieces of " << chunk;
        }
    }
}

TEST(FrameReader, DeliversTheLargestPayload) {
    auto [ours, phone] = testkit::socket_pair();
    FrameReceiver receiver = reader_on(std::move(ours));
    const std::string payload(MAX_FRAME_PAYLOAD, '\x5A');
    std::thread phone_side([&phone, &payload] {
        core::send_all(phone.get(), encode_frame(3, payload));
        phone.reset();
    });
    auto f = recv_frame_until(receiver, core::mono_now() + testkit::BOUND);
    // Joined before the assertion: a failing ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the process.
    phone_side.join();
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->payload, payload);
    // The queue has closed with no further frame; a reader that didn't end would add the timeout
    // item.
    EXPECT_EQ(drain(receiver), std::vector<std::string>{});
}

TEST(FrameReader, EndsWhenAnotherHandleShutsTheConnectionDownMidFrame) {
    auto [ours, phone] = testkit::socket_pair();
    // A second descriptor for the same socket. Shutdown acts on the connection and not on one
    // descriptor, so it reaches the reader's pending read.
    core::UniqueFd closer(::dup(ours.get()));
    FrameReceiver receiver = reader_on(std::move(ours));
    // Frame 5 is complete with its payload AA; the three bytes after it are an unfinished header.
    ASSERT_TRUE(core::send_all(phone.get(), hex("00 01 00 05 AA 00 09 00")));
    // Taking frame 5 first shows that the reader is running, and leaves nothing for the drain
    // below to find.
    ASSERT_EQ(recv_frame_until(receiver, core::mono_now() + testkit::BOUND)->id, 5);

    ::shutdown(closer.get(), SHUT_RDWR);  // the phone still holds its end open
    EXPECT_EQ(drain(receiver), std::vector<std::string>{});
}

TEST(FrameReader, EndsAndClosesTheConnectionOnceTheSessionLetsGo) {
    auto [ours, phone] = testkit::socket_pair();
    { FrameReceiver gone = reader_on(std::move(ours)); }
    // A reader blocked on the socket doesn't notice that the receiver has gone. It takes a
    // complete frame to make it push, and the failed push ends the thread.
    ASSERT_TRUE(core::send_all(phone.get(), hex("00 00 00 08")));
    // The reader drops the frame and closes its handle, which was the only one.
    ASSERT_TRUE(core::set_receive_timeout(phone.get(), testkit::BOUND));
    char byte;
    // 0 means that the other end was closed; running into the receive timeout would give -1.
    EXPECT_EQ(::recv(phone.get(), &byte, 1, 0), 0);
}

// Writes as much of `data` as the socket takes until it has taken nothing for `quiet`.
std::size_t write_until_held_back(int fd, std::string_view data, std::chrono::milliseconds quiet) {
    std::size_t written = 0;
    while (written < data.size()) {
        pollfd p{fd, POLLOUT, 0};
        // poll() returns 0 when the socket has had no room for the whole quiet period.
        if (::poll(&p, 1, static_cast<int>(quiet.count())) == 0) break;
        // MSG_DONTWAIT makes the send take what fits and return, where a blocking one could wait
        // for room for all the data.
        const ssize_t n = ::send(fd, data.data() + written, data.size() - written, MSG_DONTWAIT);
        if (n > 0) written += static_cast<std::size_t>(n);
    }
    return written;
}

TEST(FrameReader, FloodIsHeldBackByTheSocketWithoutLosingOrReorderingFrames) {
    // Room for 1024 empty frames at 64 bytes each. A large frame costs 8192 + 64 = 8256, so seven
    // fit (57792) and an eighth would make 66048, above 65536.
    constexpr std::size_t QUEUE_BYTES = 64 * 1024;
    // Empty frames cost the queue their bookkeeping; large ones their payload.
    for (const std::size_t payload_bytes : {std::size_t{0}, std::size_t{8192}}) {
        // The streams must be far larger than the queue and the socket buffers together, or the
        // check on half the flood would prove nothing: 400 large frames carry over 3 MB of
        // payload.
        const int frames = payload_bytes == 0 ? 100000 : 400;
        auto payload_of = [payload_bytes](int i) {
            // The letter changes from one frame to the next, so payloads that were swapped show up
            // as well as ids.
            return std::string(payload_bytes, static_cast<char>('a' + i % 26));
        };
        std::string flood;
        for (int i = 0; i < frames; ++i) {
            // Ids wrap at 16 bits: frame 65536 is sent with id 0. The comparison below applies the
            // same cast.
            flood += encode_frame(static_cast<std::uint16_t>(i), payload_of(i));
        }
        auto [ours, phone] = testkit::socket_pair();
        const int small = 16 * 1024;
        ::setsockopt(phone.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        FrameReceiver receiver = reader_on(std::move(ours), QUEUE_BYTES);

        // While the session takes nothing, only the queue's and the socket buffers' worth
        // gets through: a reader that kept reading would take the whole flood.
        const std::size_t taken = write_until_held_back(phone.get(), flood, 300ms);
        EXPECT_LT(taken, flood.size() / 2) << payload_bytes << "-byte frames";

        std::thread rest([&phone, &flood, taken] {
            // The first part may have stopped in the middle of a frame; going on from exactly that
            // byte keeps the stream whole.
            core::send_all(phone.get(), std::string_view(flood).substr(taken));
            phone.reset();
        });
        int next = 0;
        while (auto f = recv_frame_until(receiver, core::mono_now() + testkit::BOUND)) {
            if (f->id != static_cast<std::uint16_t>(next) || f->payload != payload_of(next)) {
                ADD_FAILURE() << "frame " << next << " lost or out of order";
                break;
            }
            ++next;
        }
        receiver.close();  // lets the phone's writes end, also after a failure
        rest.join();
        // The loop also ends on a timeout or a mismatch, so the count is what shows that every
        // frame came through.
        EXPECT_EQ(next, frames) << payload_bytes << "-byte frames";
    }
}

}  // namespace
}  // namespace kelpd::setup::KELPD_TEST_FILE
