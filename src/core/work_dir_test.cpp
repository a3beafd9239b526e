#include "core/work_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/constants.h"
#include "core/event_log.h"
#include "core/files.h"
#include "core/host_paths.h"
#include "core/state_file.h"
#include "testing/test_root.h"

namespace kelpd::core::KELPD_TEST_FILE {
namespace {

using testkit::TestRoot;
namespace fs = std::filesystem;

// What may stand at WORK_DIR's name when a command starts, and what kelpd makes of it.
TEST(WorkDir, IsUsedOnlyWhenItIsARealFolderOfOurs) {
    const struct {
        const char* what;
        std::function<void(const TestRoot&)> put;
        const char* refusal;  // after the folder's path; empty: used
    } cases[] = {
        {"a link to a folder of ours",
         [](const TestRoot& r) {
             fs::remove_all(r.work(""));
             fs::create_directory(r.file("/elsewhere"));
             fs::create_directory_symlink(r.file("/elsewhere"), r.file(WORK_DIR));
         },
         " is a symbolic link"},
        {"a file",
         [](const TestRoot& r) {
             fs::remove_all(r.work(""));
             r.write(WORK_DIR, "");
         },
         " is not a folder"},
        {"a folder that group and others may write",
         [](const TestRoot& r) { fs::permissions(r.work(""), fs::perms::all); }, ""},
    };
    for (const auto& c : cases) {
        TestRoot root;
        c.put(root);
        open_work_dir();
        const std::string folder = host_path(WORK_DIR);
        const bool written = write_state_file(work_path("wifi_restore"), "1").has_value();
        if (*c.refusal == '\0') {
            EXPECT_EQ(work_dir_refusal(), "") << c.what;
            EXPECT_TRUE(written) << c.what;
            EXPECT_EQ(testkit::mode_of(root.work("")), 0755u) << c.what << ": made root's alone";
            continue;
        }
        EXPECT_EQ(work_dir_refusal(), folder + c.refusal) << c.what;
        EXPECT_FALSE(written) << c.what;
        EXPECT_EQ(work_dir_fd(), -1) << c.what;
        EXPECT_EQ(root.log_messages(), std::vector<std::string>{}) << c.what << ": no file of it";
        if (fs::is_directory(root.file("/elsewhere"))) {
            EXPECT_EQ(testkit::names_in(root.file("/elsewhere")), std::vector<std::string>{})
                << c.what;
        }
    }
}

// The folder's name moved away and taken by another folder: kelpd goes on in its own
// folder, by its own calls and by the paths it hands to programs, and never writes in
// the replacement; only a folder that was deleted is made again.
TEST(WorkDir, AMovedFolderIsKeptAndItsReplacementNeverFollowed) {
    TestRoot root;
    open_work_dir();
    const fs::path moved = root.file("/data/local/tmp/kelp.moved");
    fs::rename(root.work(""), moved);
    fs::create_directory(root.work(""));

    ASSERT_TRUE(write_state_file(work_path("wifi_restore"), "1"));
    EXPECT_EQ(read_trimmed(work_path("wifi_restore")), "1");
    EXPECT_FALSE(remake_work_dir()) << "moved, not deleted";
    // Through our own descriptor: what a program that closes its descriptors is given.
    EXPECT_EQ(
        std::string(
            std::istreambuf_iterator<char>(std::ifstream(launch_path("wifi_restore")).rdbuf()), {}),
        "1");
    launch_path("wifi_restore");

    EXPECT_EQ(testkit::names_in(root.work("")), std::vector<std::string>{}) << "the replacement";
    std::ifstream log(moved / "kelpd.log");
    std::string line;
    std::getline(log, line);
    EXPECT_TRUE(line.ends_with(host_path(WORK_DIR) +
                               " no longer leads to the folder kelpd opened at its start (moved "
                               "or replaced); kelpd works on in that folder only"))
        << line;
    EXPECT_FALSE(std::getline(log, line)) << "told once: " << line;
    EXPECT_EQ(testkit::names_in(moved), (std::vector<std::string>{"kelpd.log", "wifi_restore"}));
}

// A log line may be the first call to look at the folder (a test's new root, or a folder
// that could not be opened at the start): the folder's refusal line then comes while that
// line is being written, and is told after it instead of waiting for it.
TEST(WorkDir, ARefusalFoundByALogLineIsToldAfterIt) {
    struct CountingGate : LineGate {
        int lines = 0;
        bool pass() override { return ++lines, true; }
    } gate;
    TestRoot root;
    fs::remove_all(root.work(""));
    fs::create_directory(root.file("/elsewhere"));
    fs::create_directory_symlink(root.file("/elsewhere"), root.file(WORK_DIR));
    LineGate* const before = set_thread_line_gate(&gate);

    log_event("first");
    set_thread_line_gate(before);
    EXPECT_EQ(gate.lines, 2) << "the line and the folder's refusal";
    EXPECT_EQ(work_dir_refusal(), host_path(WORK_DIR) + " is a symbolic link");
    EXPECT_EQ(testkit::names_in(root.file("/elsewhere")), std::vector<std::string>{});
}

}  // namespace
}  // namespace kelpd::core::KELPD_TEST_FILE
