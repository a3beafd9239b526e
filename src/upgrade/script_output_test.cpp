#include "upgrade/script_output.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "testing/test_root.h"
#include "upgrade/patch_state.h"

namespace kelpd::upgrade::KELPD_TEST_FILE {
namespace {

using testkit::TestRoot;

// `text` cut into pieces of `size` bytes.
std::vector<std::string_view> pieces(std::string_view text, std::size_t size) {
    std::vector<std::string_view> out;
    // The last piece may be shorter. The size must not be zero, or the loop would not advance; the
    // views point into the caller's text.
    for (std::size_t at = 0; at < text.size(); at += size) out.push_back(text.substr(at, size));
    return out;
}

TEST(Utf8Stream, DecodesAsTheWholeWouldWhereverTheChunksEnd) {
    const std::string_view texts[] = {
        "plain",
        "\xc3\xa9t\xc3\xa9 \xe2\x80\xae \xf0\x9f\x98\x80!",
        "bad \xff\xfe lead, cut \xe2\x80 here, stray \x80\x80 and \xf0\x9f\x98",
        "\xed\xa0\x80 surrogate, \xc0\xaf overlong",
    };
    for (std::string_view text : texts) {
        for (std::size_t size = 1; size <= text.size(); ++size) {
            Utf8Stream stream;
            std::string decoded;
            for (std::string_view piece : pieces(text, size)) decoded += stream.decode(piece);
            decoded += stream.finish();
            EXPECT_EQ(decoded, core::utf8_lossy(text)) << text << " in pieces of " << size;
        }
    }
}

TEST(ErrorLineFinder, FirstErrorLineWhereverThePiecesEnd) {
    struct Case {
        std::string text;
        std::optional<std::string> line;
    };
    // This line has 12,295 bytes, three times the bound plus the 7 of its prefix, so it must be
    // cut even when it comes in one piece.
    const std::string long_line = "ERROR: " + std::string(3 * ERROR_LINE_KEEP, 'x');
    const Case cases[] = {
        {"step 1 ok\n  ERROR: odex mismatch \t\nERROR: later\n", "ERROR: odex mismatch"},
        {"fine\nx ERROR y\r\n", "x ERROR y"},
        {"no luck\nerror: lower case\nERRO\nR\n", std::nullopt},
        {"last line ERROR without its line feed", "last line ERROR without its line feed"},
        {std::string(10'000, ' ') + "ERROR after blanks\n", "ERROR after blanks"},
        {"a\n" + std::string(10'000, 'y') + "ERROR at the end of a long line\n",
         std::string(ERROR_LINE_KEEP, 'y') + std::string(PATCH_STATE_CUT_MARKER)},
        {long_line + "\n",
         long_line.substr(0, ERROR_LINE_KEEP) + std::string(PATCH_STATE_CUT_MARKER)},
    };
    for (const Case& c : cases) {
        // 4096 equals ERROR_LINE_KEEP, so a piece can end exactly at the bound; the last size
        // passes the text whole.
        const std::size_t sizes[] = {1, 2, 3, 7, 4096, c.text.size()};
        for (std::size_t size : sizes) {
            ErrorLineFinder finder;
            for (std::string_view piece : pieces(c.text, size)) finder.add(piece);
            EXPECT_EQ(finder.finish(), c.line) << c.text.substr(0, 60) << " in pieces of " << size;
        }
    }
}

TEST(ScriptOutput, LogHoldsStandardOutputThenErrorTrimmedAtTheEnd) {
    TestRoot root;
    const std::string path = root.work("patch.log");
    root.write("/data/local/tmp/kelp/patch.log", "an older run's log, longer than this one's");
    ScriptOutput output(path);
    output.add(core::ChildOutput::ERR, "err 1\n");
    output.add(core::ChildOutput::OUT, "out 1\nout ");
    output.add(core::ChildOutput::ERR, "ERROR: from stderr\n\xe2\x80");
    output.add(core::ChildOutput::OUT, "2 \xc3");
    output.add(core::ChildOutput::OUT, "\xa9\n\n  ");
    output.add(core::ChildOutput::ERR, "\xae\n \t\n");
    EXPECT_EQ(output.finish(), "ERROR: from stderr");
    EXPECT_EQ(root.read_work("patch.log"),
              "out 1\nout 2 \xc3\xa9\n\n  err 1\nERROR: from stderr\n\xe2\x80\xae");
}

TEST(ScriptOutput, PastTheBoundOutputIsOnlySearchedAndTheLogSaysHowMuch) {
    TestRoot root;
    const std::string path = root.work("patch.log");
    ScriptOutput output(path, 1000);
    for (int i = 0; i < 3; ++i) {
        output.add(core::ChildOutput::OUT, std::string(1000, 'a'));
        output.add(core::ChildOutput::ERR, std::string(999, 'b') + "\n");
    }
    output.add(core::ChildOutput::OUT, "\n");
    output.add(core::ChildOutput::ERR, "ERROR late\n");
    EXPECT_EQ(output.finish(), "ERROR late");
    EXPECT_EQ(root.read_work("patch.log"),
              std::string(1000, 'a') + "\n[5012 more bytes of output not kept]");
}

// In a mount namespace of its own, a disk of 16 KiB at `folder`; false where that cannot
// be had.
bool small_disk(const std::string& folder) {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=16k") == 0;
}

TEST(ScriptOutput, AFullDiskLeavesTheLogWhereTheDiskEndedWithoutAHole) {
    TestRoot root;
    const std::string folder = root.path() + "/disk";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (!small_disk(folder)) ::_exit(77);
        ScriptOutput output(folder + "/patch.log");
        for (int i = 0; i < 100; ++i)
            output.add(core::ChildOutput::OUT, std::string(1024, 'a') + "\n");
        output.finish();
        struct stat st {};
        if (::stat((folder + "/patch.log").c_str(), &st) != 0) ::_exit(2);
        // Every byte of the file is on the disk: no size past what was written.
        ::_exit(st.st_size > 0 && st.st_size <= st.st_blocks * 512 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace of our own here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "patch.log larger than what the disk holds";
}

}  // namespace
}  // namespace kelpd::upgrade::KELPD_TEST_FILE
