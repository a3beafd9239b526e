/*
 * Measures how much of a thread's stack is touched, given back and kept once the thread has ended,
 * on threads started with PHONE_THREAD_STACK_BYTES. Depths are read inside the measured thread
 * with stack_bytes_touched() and leave it through a promise. What is left of ended threads is
 * asked of the kernel with mincore, using frame addresses the threads handed out while they ran.
 * Work that finishes after a thread's last visible step is polled for up to testkit::BOUND.
 */
#include "core/thread_stack.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/thread.h"
#include "testing/eventually.h"
#include "testing/test_root.h"

namespace kelpd::core::KELPD_TEST_FILE {
namespace {

constexpr std::size_t KIB = 1024;

// Runs `body` on a thread of the phones' stack size and returns what it returned.
template <class Body>
auto on_phone_thread(Body body) {
    std::promise<decltype(body())> result;
    auto future = result.get_future();
    EXPECT_TRUE(start_thread(
        "stack test", [&] { result.set_value(body()); }, PHONE_THREAD_STACK_BYTES));
    return future.get();
}

// The stack touched once frames reach down to `floor`.
[[gnu::noinline]] std::size_t touched_down_to(const char* floor) {
    // Volatile, so that the writes that touch the stack are not optimised away.
    volatile char frame[KIB];
    for (std::size_t i = 0; i < KIB; i += 64) frame[i] = 1;
    // The stack grows downwards: a frame address still above `floor` means another call is needed.
    // The deepest call takes the measure, while the frames above it are still live.
    const bool deeper = static_cast<const char*>(__builtin_frame_address(0)) > floor;
    const std::size_t touched = deeper ? touched_down_to(floor) : stack_bytes_touched();
    // frame[0] holds 1, so this adds 0. Reading the frame after the call keeps the recursion from
    // becoming a loop that reuses one frame and goes no deeper.
    return touched + static_cast<std::size_t>(frame[0] - 1);
}

// ThreadSanitizer's runtime touches a new thread's stack itself.
#ifdef __SANITIZE_THREAD__
#define SKIP_DEPTHS_UNDER_TSAN() GTEST_SKIP() << "ThreadSanitizer touches the stack itself"
#else
#define SKIP_DEPTHS_UNDER_TSAN()
#endif

bool mapped(const void* address) {
    unsigned char resident;
    // mincore wants a page-aligned start: with 4096-byte pages, 0x7abc becomes 0x7000.
    const auto page = reinterpret_cast<std::uintptr_t>(address) & ~(getpagesize() - 1ul);
    // Only success counts here: mincore fails with ENOMEM for an unmapped page, and succeeds for a
    // mapped one whether or not it is in memory.
    return ::mincore(reinterpret_cast<void*>(page), 1, &resident) == 0;
}

bool resident(const void* address) {
    unsigned char page;
    const auto start = reinterpret_cast<std::uintptr_t>(address) & ~(getpagesize() - 1ul);
    // The low bit tells whether the page is in memory. An unmapped page gives false as well, since
    // the call fails.
    return ::mincore(reinterpret_cast<void*>(start), 1, &page) == 0 && (page & 1);
}

TEST(ThreadStack, ReleaseGivesBackWhatADeepCallTouched) {
    SKIP_DEPTHS_UNDER_TSAN();
    struct Depths {
        std::size_t before, deep, after;
    };
    const Depths d = on_phone_thread([] {
        const std::size_t before = stack_bytes_touched();
        const auto* here = static_cast<const char*>(__builtin_frame_address(0));
        const std::size_t deep = touched_down_to(here - PHONE_THREAD_STACK_BYTES / 2);
        // The deep frames have returned by now, so what they touched lies below this frame.
        release_stack_below();
        return Depths{before, deep, stack_bytes_touched()};
    });
    EXPECT_GT(d.before, 0u);
    EXPECT_GE(d.deep, PHONE_THREAD_STACK_BYTES / 2);
    EXPECT_LE(d.after, d.before + static_cast<std::size_t>(getpagesize()));
    EXPECT_EQ(stack_bytes_touched(), 0u) << "the main thread's stack is not ours";
}

TEST(ThreadStack, StacksOfEndedThreadsBeyondTheKeptFewAreUnmapped) {
    // All of these threads are held alive together, so no two share a stack, and at least two
    // thirds of the stacks are more than may be kept.
    constexpr std::size_t THREADS = 3 * KEPT_THREAD_STACKS;
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    std::vector<std::promise<const char*>> frames(THREADS);
    for (auto& frame : frames) {
        ASSERT_TRUE(start_thread(
            "stack test",
            [&frame, gate] {
                // Set before the wait: once every address is collected, every thread is known to
                // be running, and only then is the gate opened.
                frame.set_value(static_cast<const char*>(__builtin_frame_address(0)));
                gate.wait();
            },
            PHONE_THREAD_STACK_BYTES));
    }
    std::vector<const char*> stacks;
    for (auto& frame : frames) stacks.push_back(frame.get_future().get());
    go.set_value();
    // Ended stacks are kept or unmapped at the next thread start once their threads are gone.
    const auto still_mapped = [&] { return std::count_if(stacks.begin(), stacks.end(), mapped); };
    const MonoTime deadline = mono_now() + testkit::BOUND;
    while (still_mapped() > static_cast<long>(KEPT_THREAD_STACKS) && mono_now() < deadline) {
        // Starting a thread is what makes the ended stacks get sorted out; sleeping alone would
        // not bring the count down.
        on_phone_thread([] { return 0; });
        sleep_ms(std::chrono::milliseconds(1));
    }
    EXPECT_LE(still_mapped(), static_cast<long>(KEPT_THREAD_STACKS));
    EXPECT_GT(still_mapped(), 0) << "a few are kept for the threads to come";

    // After a crowd the kept ones give their pages back too (the last test thread's once
    // it is gone).
    const auto still_resident = [&] {
        return std::count_if(stacks.begin(), stacks.end(), resident);
    };
    // Runs against the same deadline as the loop above, so both waits together stay within one
    // BOUND.
    while (still_resident() > 0 && mono_now() < deadline) {
        release_ended_thread_stacks();
        sleep_ms(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(still_resident(), 0);
}

TEST(ThreadStack, PanicOfAPhoneThreadUnwindsWithinAQuarterOfItsStack) {
    SKIP_DEPTHS_UNDER_TSAN();
    testkit::TestRoot root;
    std::promise<std::size_t> touched;
    auto future = touched.get_future();
    ASSERT_TRUE(start_thread(
        "stack panic",
        [&] {
            struct Report {
                std::promise<std::size_t>& to;
                // Runs as the exception leaves the lambda, so the measure includes what throwing
                // and unwinding have touched up to here.
                ~Report() { to.set_value(stack_bytes_touched()); }
            } report{touched};
            throw std::runtime_error(std::string(20000, '\x01'));  // escaped and cut
        },
        PHONE_THREAD_STACK_BYTES));
    EXPECT_LE(future.get(), PHONE_THREAD_STACK_BYTES / 4);
    const MonoTime deadline = mono_now() + testkit::BOUND;
    // The future is ready while the exception is still on its way out, so the log line may come
    // later.
    while (root.log_messages().empty() && mono_now() < deadline)
        sleep_ms(std::chrono::milliseconds(1));
    ASSERT_EQ(root.log_messages().size(), 1u);
    EXPECT_TRUE(root.log_messages()[0].starts_with("PANIC: thread stack panic"))
        << root.log_messages()[0];
}

}  // namespace
}  // namespace kelpd::core::KELPD_TEST_FILE
