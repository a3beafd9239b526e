#include "upgrade/patch_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/unique_fd.h"
#include "testing/eventually.h"
#include "testing/test_root.h"

namespace kelpd::upgrade::KELPD_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using testkit::mode_of;
using testkit::TestRoot;

timespec wall_now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// Sets the lock's modification time `age` seconds into the past (negative: the future).
void age_lock(const TestRoot& root, double age) {
    timespec t = wall_now();
    // The fraction is dropped and the nanoseconds of the present are kept, so a lock aged 899 has
    // about one second left before it turns stale.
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
    // The nanosecond parts are subtracted too: from 1000.999999999 to 1901.0 is 901 s less
    // 999,999,999 ns, so 900 s and 1 ns, which is stale.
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
        // A second open of the file has a flock of its own, so the first hold blocks it even
        // within this process.
        EXPECT_FALSE(acquire_run_lock());
        // `moved` now owns the keeper, and its destruction at the end of the block deletes the
        // file.
        std::optional<RunLock> moved(std::move(*first));
        first.reset();  // a moved-from lock releases nothing
        EXPECT_TRUE(std::filesystem::exists(root.work(PATCH_LOCK_FILE)));
    }
    EXPECT_FALSE(std::filesystem::exists(root.work(PATCH_LOCK_FILE)));
    EXPECT_TRUE(acquire_run_lock());
}

TEST(RunLock, NoOtherUserMayOpenIt) {
    for (const bool left_before : {false, true}) {
        TestRoot root;
        if (left_before) {
            root.write("/data/local/tmp/kelp/patch.lock", "");
            ::chmod(root.work(PATCH_LOCK_FILE).c_str(), 0644);
        }
        const mode_t mask = ::umask(0);
        auto lock = acquire_run_lock();
        ::umask(mask);
        ASSERT_TRUE(lock);
        EXPECT_EQ(mode_of(root.work(PATCH_LOCK_FILE)), 0600u)
            << (left_before ? "left by an earlier run" : "made");
    }
}

// Another run's hold on patch.lock: a flock through a descriptor of its own.
core::UniqueFd hold_lock(const TestRoot& root) {
    core::UniqueFd fd(::open(root.work(PATCH_LOCK_FILE).c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_TRUE(fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0);
    return fd;
}

TEST(RunLock, AFreeLockIsTakenAtOnceAndAHeldOneOnlyOnceStale) {
    struct Case {
        double age;
        bool held, taken;
    };
    const Case cases[] = {
        {899, true, false}, {901, true, true},    {-3600, true, false}, {0, true, false},
        {0, false, true},   {-3600, false, true}, {899, false, true},   {901, false, true},
    };
    for (const Case c : cases) {
        TestRoot root;
        root.write("/data/local/tmp/kelp/patch.lock", "");
        age_lock(root, c.age);
        core::UniqueFd other = c.held ? hold_lock(root) : core::UniqueFd();
        const auto taken = acquire_run_lock();
        EXPECT_EQ(taken.has_value(), c.taken) << "age " << c.age << " held " << c.held;
        EXPECT_TRUE(std::filesystem::exists(root.work(PATCH_LOCK_FILE))) << c.age;
        if (taken) {
            EXPECT_LT(lock_age(root), 60) << "a taken lock starts a fresh age";
        }
    }
}

// Runs `takers` processes that try to take patch.lock at the same instant and hold what
// they took until every one has tried, however slowly the machine runs them; returns how
// many took it.
int racing_takers(int takers) {
    int go[2], report[2], done[2];
    EXPECT_EQ(::pipe(go), 0);
    EXPECT_EQ(::pipe(report), 0);
    EXPECT_EQ(::pipe(done), 0);
    std::vector<pid_t> pids;
    for (int i = 0; i < takers; ++i) {
        const pid_t pid = ::fork();
        // A child inherits the write ends of `go` and `done`. The reads below end when the last
        // copy of a write end is closed, so a child that kept its copies would wait forever and
        // hold up the others.
        if (pid == 0) {
            ::close(go[1]);
            ::close(done[1]);
            char byte;
            // Nothing is ever written to `go`: read returns 0 once the parent closes it, and -1
            // just means an interrupted call to repeat.
            while (::read(go[0], &byte, 1) < 0) {
            }
            // _exit runs no destructors, so a winner leaves patch.lock behind and the kernel drops
            // its flock.
            const auto lock = acquire_run_lock();
            const char taken = lock ? 'y' : 'n';
            (void)!::write(report[1], &taken, 1);
            while (::read(done[0], &byte, 1) < 0) {
            }
            ::_exit(0);
        }
        pids.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);  // every taker starts now
    ::close(done[0]);
    int taken = 0;
    // One byte arrives per taker, so this loop ends after all have tried; closing `done` earlier
    // could free the lock for a late taker and count two.
    for (int i = 0; i < takers; ++i) {
        char answer = 'n';
        EXPECT_EQ(::read(report[0], &answer, 1), 1);
        taken += answer == 'y';
    }
    ::close(done[1]);  // every taker has tried: they may let go
    for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
    ::close(report[0]);
    ::close(report[1]);
    return taken;
}

TEST(RunLock, RacingTakeOversOfADeadOrHungRunsLockTakeItOnce) {
    for (int round = 0; round < 20; ++round) {
        for (const bool hung : {false, true}) {
            TestRoot root;
            root.write("/data/local/tmp/kelp/patch.lock", "");
            age_lock(root, 2000);
            core::UniqueFd holder = hung ? hold_lock(root) : core::UniqueFd();
            EXPECT_EQ(racing_takers(8), 1) << "round " << round << (hung ? " hung" : " dead");
        }
    }
}

TEST(RunLock, NotTakenWithoutItsDirectory) {
    TestRoot root;
    // Opening patch.lock creates the file but not its parent directory, so the attempt fails and
    // yields no lock.
    std::filesystem::remove_all(root.file("/data/local/tmp/kelp"));
    EXPECT_FALSE(acquire_run_lock());
}

TEST(RunLock, HolderKeepsTheLockFreshSoALongRunIsNotOvertaken) {
    TestRoot root;
    auto held = acquire_run_lock(20ms);
    ASSERT_TRUE(held);
    age_lock(root, 2000);
    EXPECT_TRUE(testkit::eventually([&] { return lock_age(root) < 60; }))
        << "the holder never touched patch.lock";
    EXPECT_FALSE(acquire_run_lock());

    held.reset();
    std::this_thread::sleep_for(100ms);  // several refresh periods: nothing brings it back
    EXPECT_FALSE(std::filesystem::exists(root.work(PATCH_LOCK_FILE)));
}

}  // namespace
}  // namespace kelpd::upgrade::KELPD_TEST_FILE
