#include "upgrade/upgrade_run.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/patch_test_root.h"
#include "upgrade/patch_lock.h"

namespace kelpd::upgrade::KELPD_TEST_FILE {
namespace {

using testkit::PatchTestRoot;

// A store that must not be reached: counts the agents a run builds.
struct UnreachableStore {
    int built = 0;
    StoreAccess access(std::string url = "https://store.test/v1/patches") {
        return {std::move(url), [this](std::chrono::seconds limit) {
                    ++built;
                    return net::build_agent(limit);
                }};
    }
};

TEST(RunUpgrade, NothingWantedMeansNothingFetchedOrWritten) {
    for (const char* state : {static_cast<const char*>(nullptr), "done", "\n done \n"}) {
        PatchTestRoot root;
        if (state) root.write("/data/local/tmp/kelp/patch_state", state);
        UnreachableStore store;
        EXPECT_TRUE(run_upgrade(store.access()));
        EXPECT_EQ(store.built, 0);
        EXPECT_EQ(std::filesystem::exists(root.work("patch_state")), state != nullptr);
        if (state) {
            EXPECT_EQ(root.read_work("patch_state"), state);
        }
        EXPECT_FALSE(std::filesystem::exists(root.work("patch.lock")));
        EXPECT_TRUE(root.log_messages().empty());
    }
}

TEST(RunUpgrade, SecondRunFailsAtOnceAndLeavesTheStateAlone) {
    PatchTestRoot root;
    root.write("/data/local/tmp/kelp/patch_state", "applying\n");
    const auto held = acquire_run_lock();
    ASSERT_TRUE(held);
    UnreachableStore store;
    const auto run = run_upgrade(store.access());
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "another upgrade run is in progress");
    EXPECT_EQ(root.read_work("patch_state"), "applying\n");
    EXPECT_TRUE(std::filesystem::exists(root.work("patch.lock")));
    EXPECT_EQ(store.built, 0);
}

TEST(RunUpgrade, RefusedUrlIsRecordedAndTheLockReleased) {
    PatchTestRoot root;
    root.write("/data/local/tmp/kelp/patch_state", "Done");
    UnreachableStore store;
    const auto run = run_upgrade(store.access("http://store.test/v1/patches"));
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "refusing a non-HTTPS store URL");
    EXPECT_EQ(root.read_work("patch_state"), "error: refusing a non-HTTPS store URL\n");
    EXPECT_FALSE(std::filesystem::exists(root.work("patch.lock")));
    EXPECT_EQ(store.built, 0);
}

}  // namespace
}  // namespace kelpd::upgrade::KELPD_TEST_FILE
