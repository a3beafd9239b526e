#include "upgrade/patch_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "testing/test_root.h"

namespace kelpd {
namespace {

using namespace std::chrono_literals;
using testing::TestRoot;

timespec wall_now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// Sets the lock's modification time `age` seconds into the past (negative: the future).
void age_lock(const TestRoot& root, double age) {
    timespec t = wall_now();
    const auto whole = static_cast<time_t>(age);
    t.tv_sec -= whole;
    const timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, root.work(PATCH_LOCK_FILE).c_str(), times, 0), 0);
}

double lock_age(const TestRoot& root) {
    struct stat st {};
    if (::stat(root.work(PATCH_LOCK_FILE).c_str(), &st) != 0) return -1;
    const timespec now = wall_now();
    return static_cast<double>(now.tv_sec - st.st_mtim.tv_sec);
}

TEST(LockIsStale, StrictlyOlderThan900SecondsAndNeverInTheFuture) {
    struct Case {
        timespec mtime, now;
        bool stale;
    };
    const Case cases[] = {
        {{1000, 0}, {1900, 0}, false},  // exactly 900 s
        {{1000, 0}, {1900, 1}, true},   // 900 s and a nanosecond
        {{1000, 500'000'000}, {1900, 500'000'001}, true},
        {{1000, 999'999'999}, {1901, 0}, true},
        {{1000, 0}, {1899, 999'999'999}, false},
        {{2000, 0}, {1000, 0}, false},  // modified in the future
        {{1000, 1}, {1000, 0}, false},
        {{0, 0}, {1'800'000'000, 0}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lock_is_stale(c.mtime, c.now), c.stale)
            << c.mtime.tv_sec << "." << c.mtime.tv_nsec << " at " << c.now.tv_sec << "."
            << c.now.tv_nsec;
    }
}

TEST(RunLock, HeldUntilReleasedAndDeletedOnRelease) {
    TestRoot root;
    {
        auto first = acquire_run_lock();
        ASSERT_TRUE(first);
        EXPECT_TRUE(std::filesystem::is_regular_file(root.work(PATCH_LOCK_FILE)));
        EXPECT_EQ(std::filesystem::file_size(root.work(PATCH_LOCK_FILE)), 0u);
        EXPECT_FALSE(acquire_run_lock());
        std::optional<RunLock> moved(std::move(*first));
        first.reset();  // a moved-from lock releases nothing
        EXPECT_TRUE(std::filesystem::exists(root.work(PATCH_LOCK_FILE)));
    }
    EXPECT_FALSE(std::filesystem::exists(root.work(PATCH_LOCK_FILE)));
    EXPECT_TRUE(acquire_run_lock());
}

TEST(RunLock, LeftLockIsTakenOverOnlyOnceStale) {
    struct Case {
        double age;
        bool taken;
    };
    for (const Case c : {Case{899, false}, Case{901, true}, Case{-3600, false}, Case{0, false}}) {
        TestRoot root;
        root.write("/data/local/tmp/kelp/patch.lock", "");
        age_lock(root, c.age);
        EXPECT_EQ(acquire_run_lock().has_value(), c.taken) << "age " << c.age;
        EXPECT_TRUE(c.taken || std::filesystem::exists(root.work(PATCH_LOCK_FILE))) << c.age;
    }
}

TEST(RunLock, NotTakenWithoutItsDirectory) {
    TestRoot root;
    std::filesystem::remove_all(root.file("/data/local/tmp/kelp"));
    EXPECT_FALSE(acquire_run_lock());
}

TEST(RunLock, HolderKeepsTheLockFreshSoALongRunIsNotOvertaken) {
    TestRoot root;
    auto held = acquire_run_lock(20ms);
    ASSERT_TRUE(held);
    age_lock(root, 2000);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (lock_age(root) > 60 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_LT(lock_age(root), 60) << "the holder never touched patch.lock";
    EXPECT_FALSE(acquire_run_lock());

    held.reset();
    std::this_thread::sleep_for(100ms);  // several refresh periods: nothing brings it back
    EXPECT_FALSE(std::filesystem::exists(root.work(PATCH_LOCK_FILE)));
}

}  // namespace
}  // namespace kelpd
