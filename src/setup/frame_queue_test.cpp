/*
 * Tests the queue through its two ends: order, deadlines, closing from either side and the byte
 * limit. Where one side has to wait for the other, the second side runs on its own thread.
 * Deadlines in the past check that nothing waits, while deadlines an hour ahead mean that a result
 * must come from a wakeup.
 */
#include "setup/frame_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "testing/eventually.h"

namespace kelpd::setup::KELPD_TEST_FILE {
namespace {

using namespace std::chrono_literals;

SetupFrame frame(std::uint16_t id, std::string payload = "") { return {id, std::move(payload)}; }

// Runs `body` on a thread of its own and tells whether it ended within `limit`; a body
// that hangs is left behind rather than hanging the test.
bool finishes_within(std::function<void()> body, std::chrono::seconds limit = testkit::BOUND) {
    // Shared with the thread, because a body that hangs still needs the promise after this
    // function has returned.
    auto done = std::make_shared<std::promise<void>>();
    auto ended = done->get_future();
    std::thread([body = std::move(body), done] {
        body();
        done->set_value();
    }).detach();
    return ended.wait_for(limit) == std::future_status::ready;
}

TEST(FrameQueue, DeliversInOrderAndReportsClosedOnlyAfterTheLastFrame) {
    auto [sender, receiver] = make_frame_queue();
    ASSERT_TRUE(sender.push(frame(5, "a")));
    ASSERT_TRUE(sender.push(frame(8)));
    ASSERT_TRUE(sender.push(frame(6, "b")));
    sender.close();

    EXPECT_EQ(recv_frame(receiver)->payload, "a");
    // The deadline has already passed, yet the frame is queued and must be returned.
    auto second = recv_frame_until(receiver, core::mono_now() - 1s);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->id, 8);
    EXPECT_EQ(recv_frame(receiver)->id, 6);
    EXPECT_EQ(recv_frame(receiver), std::nullopt);
    // The close is already known, so this returns at once and not in an hour.
    EXPECT_EQ(recv_frame_until(receiver, core::mono_now() + 1h), std::unexpected(RecvEnd::CLOSED));
}

TEST(FrameQueue, PassedDeadlineGivesAQueuedFrameOrTimeout) {
    auto [sender, receiver] = make_frame_queue();
    const core::MonoTime past = core::mono_now() - 1s;
    EXPECT_EQ(recv_frame_until(receiver, past), std::unexpected(RecvEnd::TIMEOUT));
    sender.push(frame(9));
    EXPECT_EQ(recv_frame_until(receiver, past)->id, 9);
    EXPECT_EQ(recv_frame_until(receiver, past), std::unexpected(RecvEnd::TIMEOUT));
}

// The threads may interleave either way: the receiver may be waiting when the frame or the close
// arrives, or find it already there. Both must give the same two results.
TEST(FrameQueue, WaitingReceiverWakesForAFrameOrTheClose) {
    auto [sender, receiver] = make_frame_queue();
    std::thread producer([&sender] {
        sender.push(frame(2));
        sender.close();
    });
    auto first = recv_frame_until(receiver, core::mono_now() + 1h);
    auto second = recv_frame_until(receiver, core::mono_now() + 1h);
    producer.join();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->id, 2);
    EXPECT_EQ(second, std::unexpected(RecvEnd::CLOSED));
}

TEST(FrameQueue, SenderKeptWaitingByATinyQueueLosesNoFrame) {
    // Room for two empty frames: the sender waits for nearly every receive.
    auto [sender, receiver] = make_frame_queue(2 * QUEUED_FRAME_OVERHEAD);
    constexpr int FRAMES = 50;
    std::thread producer([&sender] {
        for (int i = 0; i < FRAMES; ++i) sender.push(frame(static_cast<std::uint16_t>(i)));
        sender.close();
    });
    // Counts the frames received and is also the next id due, so a lost or swapped frame shows up
    // as a mismatch.
    int expected = 0;
    while (auto f = recv_frame(receiver)) EXPECT_EQ(f->id, expected++);
    producer.join();
    EXPECT_EQ(expected, FRAMES);
}

TEST(FrameQueue, FrameLargerThanTheCapacityPassesAnEmptyQueue) {
    // The frame costs 1000 + 64 bytes against a capacity of 16 and gets in only because nothing
    // else is queued.
    auto [sender, receiver] = make_frame_queue(16);
    ASSERT_TRUE(sender.push(frame(1, std::string(1000, 'x'))));
    EXPECT_EQ(recv_frame(receiver)->payload.size(), 1000u);
}

TEST(FrameQueue, PushFailsOnceTheReceiverIsGoneAlsoWhileWaiting) {
    // The first frame costs exactly the capacity; a second would make 128 of 64.
    auto [sender, receiver] = make_frame_queue(QUEUED_FRAME_OVERHEAD);
    ASSERT_TRUE(sender.push(frame(1)));
    // -1 means that the push has not returned; its result turns this into 0 or 1.
    std::atomic<int> second{-1};
    // The queue is full: this push waits for room until the receiver is dropped.
    std::thread reader([&sender, &second] { second = sender.push(frame(2)); });
    // This may run before the push has begun to wait. The push must fail in that case too, so the
    // test needs no sleep.
    receiver.close();
    // The join runs under a time limit, so a push that never wakes is reported as a failure.
    EXPECT_TRUE(finishes_within([&reader] { reader.join(); }));
    EXPECT_EQ(second, 0);
    EXPECT_FALSE(sender.push(frame(3)));
}

}  // namespace
}  // namespace kelpd::setup::KELPD_TEST_FILE
