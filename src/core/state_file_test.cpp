#include "core/state_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/host_paths.h"
#include "testing/test_root.h"

namespace kelpd::core::KELPD_TEST_FILE {
namespace {

using testkit::mode_of;
using testkit::names_in;
using testkit::TestRoot;
namespace fs = std::filesystem;

// Names that another program may plant in WORK_DIR, each pointing at (or being) something
// that must stay as it is.
enum class Plant { LINK_TO_FILE, DANGLING_LINK, FIFO, FOLDER };

// `reason` is what a read reports. A write agrees except for a folder, where it gives EISDIR.
struct Planted {
    Plant kind;
    const char* reason;
};

// O_NOFOLLOW fails on a link whether or not its target exists, so both links read alike. A FIFO
// and a folder do open for reading, and the fstat check then refuses them.
constexpr Planted PLANTS[] = {
    {Plant::LINK_TO_FILE, "a symbolic link"},
    {Plant::DANGLING_LINK, "a symbolic link"},
    {Plant::FIFO, "not a regular file"},
    {Plant::FOLDER, "not a regular file"},
};

// Plants `kind` as WORK_DIR/name; the outside file is root/outside, holding "keep".
void plant(const TestRoot& root, Plant kind, std::string_view name) {
    const fs::path at = root.work(name);
    const fs::path outside = fs::path(root.path()) / "outside";
    std::filesystem::create_directories(at.parent_path());
    // The outside file gets a known content and, whatever the umask, a known mode, which
    // expect_untouched() compares later.
    root.write("/outside", "keep");
    ::chmod(outside.c_str(), 0644);
    switch (kind) {
        case Plant::LINK_TO_FILE:
            fs::create_symlink(outside, at);
            break;
        case Plant::DANGLING_LINK:
            // The target is never created here, so its appearance would show that a write had
            // followed the link.
            fs::create_symlink(fs::path(root.path()) / "nowhere", at);
            break;
        case Plant::FIFO:
            ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
            break;
        case Plant::FOLDER:
            fs::create_directory(at);
            break;
    }
}

void expect_untouched(const TestRoot& root, Plant kind, std::string_view name) {
    struct stat st {};
    // lstat looks at the planted name itself; stat would follow a link and miss that it had been
    // replaced by a file.
    ASSERT_EQ(::lstat(root.work(name).c_str(), &st), 0);
    if (kind == Plant::LINK_TO_FILE || kind == Plant::DANGLING_LINK) {
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    if (kind == Plant::FIFO) {
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
    EXPECT_EQ(root.read("/outside"), "keep");
    ASSERT_EQ(::stat((fs::path(root.path()) / "outside").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_FALSE(fs::exists(fs::path(root.path()) / "nowhere"));
}

TEST(StateFile, PlantedNamesAreRefusedWithoutWaitingAndLeftAlone) {
    for (const Planted& p : PLANTS) {
        TestRoot root;
        plant(root, p.kind, "wifi_restore");
        const std::string path = work_path("wifi_restore");

        auto read = read_state_file(path, 100);
        ASSERT_FALSE(read);
        EXPECT_TRUE(is_refusal(read.error()));
        EXPECT_EQ(read.error().text, p.reason);
        EXPECT_FALSE(read_trimmed(path));

        // Writing to a folder fails with the system's error: nothing to refuse there.
        const bool folder = p.kind == Plant::FOLDER;
        auto written = write_state_file(path, "1");
        ASSERT_FALSE(written);
        EXPECT_EQ(is_refusal(written.error()), !folder);
        EXPECT_EQ(written.error().code, folder ? EISDIR : 0);
        EXPECT_FALSE(open_state_file(path, O_WRONLY | O_CREAT | O_TRUNC));

        expect_untouched(root, p.kind, "wifi_restore");
        const std::string line = path + " is " + p.reason + "; left alone";
        const auto messages = root.log_messages();
        EXPECT_EQ(std::count(messages.begin(), messages.end(), line), 1) << "told once: " << line;
    }
}

TEST(StateFile, RegularFilesAreReadBoundedAndReplaced) {
    TestRoot root;
    const std::string path = work_path("wifi_restore");
    ASSERT_TRUE(write_state_file(path, "first, longer"));
    ASSERT_TRUE(write_state_file(path, "0"));
    EXPECT_EQ(read_state_file(path, 1), "0");

    root.write("/data/local/tmp/kelp/wifi_restore", std::string(10000, 'x'));
    auto big = read_state_file(path, 9999);
    ASSERT_FALSE(big);
    EXPECT_TRUE(is_refusal(big.error()));
    EXPECT_EQ(root.log_messages().back(), path + " is larger than 9999 bytes; left alone");
    EXPECT_EQ(read_state_file(path, 10000)->size(), 10000u);

    root.remove("/data/local/tmp/kelp/wifi_restore");
    auto missing = read_state_file(path, 10);
    ASSERT_FALSE(missing);
    EXPECT_FALSE(is_refusal(missing.error()));
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_EQ(root.log_messages().size(), 1u) << "a missing file is not worth a line";
}

TEST(StateFile, ReadersSeeTheOldContentOrTheNewNeverAPart) {
    TestRoot root;
    const std::string path = work_path("ap.key");
    const std::string keys[] = {std::string(16, 'a'), std::string(63, 'b')};
    ASSERT_TRUE(write_state_file(path, keys[0], {.mode = 0600}));
    std::atomic<bool> writing{true};
    std::atomic<int> reads{0};
    std::vector<std::string> torn;
    std::thread reader([&] {
        while (writing) {
            auto got = read_state_file(path, 4096);
            if (!got || (*got != keys[0] && *got != keys[1])) {
                torn.push_back(got ? *got : "(unreadable: " + got.error().text + ")");
            }
            ++reads;
        }
    });
    for (int i = 0; i < 400 || reads < 400; ++i) {
        if (!write_state_file(path, keys[i % 2], {.mode = 0600})) {
            ADD_FAILURE() << "write " << i;
            break;
        }
    }
    writing = false;
    reader.join();
    EXPECT_EQ(torn, std::vector<std::string>{}) << "in " << reads << " reads";
    EXPECT_EQ(names_in(root.work("")), std::vector<std::string>{"ap.key"})
        << "nothing left beside it";
}

TEST(StateFile, ReplacedFilesKeepTheirModeUnlessItIsGiven) {
    TestRoot root;
    const std::string path = work_path("patch_state");
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(write_state_file(path, "new", {.mode = 0666}));
    EXPECT_EQ(mode_of(path), 0644u) << "created with the umask applied";
    ::chmod(path.c_str(), 0604);
    ASSERT_TRUE(write_state_file(path, "again", {.mode = 0666}));
    EXPECT_EQ(mode_of(path), 0604u) << "as the owner left it";
    ASSERT_TRUE(write_state_file(path, "secret", {.mode = 0600, .mode_rule = FileMode::EXACT}));
    EXPECT_EQ(mode_of(path), 0600u);
    ::umask(mask);
    EXPECT_EQ(root.read_work("patch_state"), "secret");
}

TEST(StateFile, AGivenOwnerIsSetWhereTheSystemLetsUsGiveIt) {
    TestRoot root;
    const std::string path = work_path("hostapd.conf");
    constexpr gid_t WIFI = 1010;
    // Whether this process may give that group at all (root outside a user namespace).
    const std::string probe = work_path("probe");
    ASSERT_TRUE(write_state_file(probe, ""));
    const bool may_give = ::chown(probe.c_str(), 0, WIFI) == 0;

    ASSERT_TRUE(write_state_file(
        path, "ssid=x\n",
        {.mode = 0640, .mode_rule = FileMode::EXACT, .owner = FileOwner{0, WIFI}}));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (may_give) {
        EXPECT_EQ(std::pair(st.st_uid, st.st_gid), std::pair(uid_t{0}, WIFI));
    }
    EXPECT_EQ(root.read_work("hostapd.conf"), "ssid=x\n") << "written either way";
}

TEST(StateFile, AFailedReplaceLeavesNothingBehind) {
    TestRoot root;
    fs::create_directory(root.work("hostapd.conf"));
    auto written = write_state_file(work_path("hostapd.conf"), "ssid=x\n", {.mode = 0640});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, EISDIR);
    EXPECT_EQ(names_in(root.work("")), std::vector<std::string>{"hostapd.conf"});

    written = write_state_file(host_path("/data/local/tmp/gone/wifi_restore"), "1");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, ENOENT) << "only the working folder is made again";
}

TEST(StateFile, ADeletedWorkingFolderIsMadeAgainWithItsMode) {
    TestRoot root;
    const fs::path folder = root.file("/data/local/tmp/kelp");
    const mode_t mask = ::umask(022);
    fs::remove_all(folder);
    // The first attempt to create the temporary file fails with ENOENT, the folder is made again
    // and the second attempt succeeds. The umask has to stay set until then, as it shapes the new
    // folder's mode.
    ASSERT_TRUE(write_state_file(work_path("wifi_restore"), "1"));
    ::umask(mask);
    EXPECT_EQ(root.read_work("wifi_restore"), "1");
    EXPECT_EQ(mode_of(folder), 0755u) << "0777 with the umask applied, as at start-up";
}

}  // namespace
}  // namespace kelpd::core::KELPD_TEST_FILE
