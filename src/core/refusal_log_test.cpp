/*
 * Drives the refusal memory through the ordinary state file calls and counts the log lines that
 * result. The first test takes one path through repeated looks, a changed file, and a successful
 * read followed by a new planting, expecting 1, 2 and 3 lines in total. The second checks that
 * reads and writes share one memory per path.
 */
#include "core/refusal_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/host_paths.h"
#include "core/state_file.h"
#include "testing/test_root.h"

namespace kelpd::core::KELPD_TEST_FILE {
namespace {

namespace fs = std::filesystem;

// A planted name that kelpd looks at again and again, and what changes it.
struct Planting {
    const char* what;
    std::function<void(const fs::path&)> plant;
    // Must leave something refused for the same reason but with another identity, since the test
    // counts copies of one exact line.
    std::function<void(const fs::path&)> change;
    const char* reason;
};

void replace_with_link(const fs::path& at, const fs::path& target) {
    const fs::path fresh = at.string() + ".new";
    fs::create_symlink(target, fresh);
    fs::rename(fresh, at);  // a new inode while the old one still exists
}

// A FIFO has size 0 before and after, so only its inode can show the change. Making the new one
// beside the old keeps the inode number from being reused.
void replace_with_fifo(const fs::path& at) {
    const fs::path fresh = at.string() + ".new";
    ASSERT_EQ(::mkfifo(fresh.c_str(), 0644), 0);
    fs::rename(fresh, at);
}

// Mode "w" truncates an existing file in place and keeps its inode, so going from 65537 to 65538
// bytes changes the identity by size alone.
void write_bytes(const fs::path& at, std::size_t n) {
    FILE* f = std::fopen(at.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fwrite(std::string(n, 'x').data(), 1, n, f);
    std::fclose(f);
}

TEST(RefusalLog, ARefusedFileIsToldOnceWhileItStaysTheSameAndAgainWhenItChanges) {
    const std::vector<Planting> plantings = {
        {"a link", [](const fs::path& at) { replace_with_link(at, "/etc/hostname"); },
         [](const fs::path& at) { replace_with_link(at, "/etc/passwd"); }, "a symbolic link"},
        {"a FIFO", [](const fs::path& at) { replace_with_fifo(at); },
         [](const fs::path& at) { replace_with_fifo(at); }, "not a regular file"},
        {"an oversized file", [](const fs::path& at) { write_bytes(at, STATE_FILE_MAX_BYTES + 1); },
         [](const fs::path& at) { write_bytes(at, STATE_FILE_MAX_BYTES + 2); },
         "larger than 65536 bytes"},
    };
    for (const Planting& p : plantings) {
        SCOPED_TRACE(p.what);
        testkit::TestRoot root;
        const std::string path = work_path("stick_attempts");
        const std::string line = path + " is " + p.reason + "; left alone";
        const auto lines = [&] {
            const auto messages = root.log_messages();
            return std::count(messages.begin(), messages.end(), line);
        };

        p.plant(path);
        for (int look = 0; look < 3; ++look) EXPECT_FALSE(read_trimmed(path));
        EXPECT_EQ(lines(), 1);

        p.change(path);
        for (int look = 0; look < 3; ++look) EXPECT_FALSE(read_trimmed(path));
        EXPECT_EQ(lines(), 2) << "a changed file is news";

        // Used as a file again, then planted as before: news again, even on the same inode.
        fs::remove(path);
        write_bytes(path, 1);
        // This successful read must clear the remembered refusal. A FIFO planted next may get the
        // freed inode number back and would then look like the one already logged.
        EXPECT_TRUE(read_trimmed(path));
        fs::remove(path);
        p.plant(path);
        EXPECT_FALSE(read_trimmed(path));
        EXPECT_EQ(lines(), 3);
    }
}

// Reads and writes, and two files, keep one memory each: one line per file.
TEST(RefusalLog, EachFileIsToldOnceWhoeverLooksAtIt) {
    testkit::TestRoot root;
    for (const char* name : {"installed.version", "support_until"}) {
        fs::create_symlink("/etc/hostname", root.work(name));
    }
    for (int look = 0; look < 3; ++look) {
        EXPECT_FALSE(read_trimmed(work_path("installed.version")));
        // The write is refused for the same link the read just met, so it adds no line. Over three
        // rounds, nine refusals on two paths leave two lines, in the order first met.
        EXPECT_FALSE(write_state_file(work_path("installed.version"), "2.0"));
        EXPECT_FALSE(read_trimmed(work_path("support_until")));
    }
    EXPECT_EQ(root.log_messages(),
              (std::vector<std::string>{
                  work_path("installed.version") + " is a symbolic link; left alone",
                  work_path("support_until") + " is a symbolic link; left alone"}));
}

}  // namespace
}  // namespace kelpd::core::KELPD_TEST_FILE
