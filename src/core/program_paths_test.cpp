/*
 * Plants one kind of thing at a pid file's name in a fresh test root, calls clear_for_program and
 * compares what is left. Each case checks three results together: whether the name is gone,
 * whether exactly the expected line was logged, and whether the file outside the folder kept its
 * text.
 */
#include "core/program_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "core/host_paths.h"
#include "testing/test_root.h"

namespace kelpd::core::KELPD_TEST_FILE {
namespace {

using testkit::TestRoot;
namespace fs = std::filesystem;

TEST(ClearForProgram, RemovesEveryNameButOurOwnRegularFileOrAFolder) {
    struct Case {
        const char* what;
        std::function<void(const TestRoot&, const fs::path&)> plant;
        bool removed;
        const char* logged;  // after "{path} was "
    };
    const Case cases[] = {
        {"absent", [](const TestRoot&, const fs::path&) {}, false, nullptr},
        {"our file",
         [](const TestRoot& r, const fs::path&) {
             r.write("/data/local/tmp/kelp/hostapd.pid", "12\n");
         },
         false, nullptr},
        {"link",
         [](const TestRoot& r, const fs::path& at) { fs::create_symlink(r.file("/outside"), at); },
         true, "a symbolic link"},
        {"fifo", [](const TestRoot&, const fs::path& at) { ::mkfifo(at.c_str(), 0644); }, true,
         "not a regular file"},
        {"second name",
         [](const TestRoot& r, const fs::path& at) {
             // The name is a regular file, but its link count is now 2, which is what gives it
             // away. Removing it drops one name and leaves /outside intact.
             fs::create_hard_link(r.file("/outside"), at);
         },
         true, "not kelpd's own file"},
        {"another owner's file",
         [](const TestRoot& r, const fs::path& at) {
             r.write("/data/local/tmp/kelp/hostapd.pid", "12\n");
             // The file still has a single name, so it stays: the link count decides, not the
             // owner. Giving a file away takes root.
             ASSERT_EQ(::chown(at.c_str(), 1010, 1010), 0);
         },
         false, nullptr},
        {"folder", [](const TestRoot&, const fs::path& at) { fs::create_directory(at); }, false,
         nullptr},
    };
    for (const Case& c : cases) {
        TestRoot root;
        root.write("/outside", "someone else's\n");
        const fs::path at = root.work("hostapd.pid");
        c.plant(root, at);
        // symlink_status looks at the link itself, not its target. The flag keeps the absent case
        // from counting as a removal, since its name is missing afterwards too.
        const bool existed = fs::exists(fs::symlink_status(at));

        clear_for_program(work_path("hostapd.pid"));

        EXPECT_EQ(existed && !fs::exists(fs::symlink_status(at)), c.removed) << c.what;
        const auto log = root.log_messages();
        if (c.logged) {
            EXPECT_EQ(log, std::vector<std::string>{work_path("hostapd.pid") + " was " + c.logged +
                                                    "; removed before a program writes it"})
                << c.what;
        } else {
            EXPECT_TRUE(log.empty()) << c.what;
        }
        EXPECT_EQ(root.read("/outside"), "someone else's\n") << c.what;
    }
}

}  // namespace
}  // namespace kelpd::core::KELPD_TEST_FILE
