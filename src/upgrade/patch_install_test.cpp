#include "upgrade/patch_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/patch_test_root.h"
#include "upgrade/patch_state.h"

namespace kelpd::upgrade::KELPD_TEST_FILE {
namespace {

using testkit::PatchTestRoot;

PatchSet installable_set() {
    PatchSet set;
    // Each text carries its own file name, so output copied from a file shows which one the script
    // read.
    for (std::string_view name : PATCH_FILES) {
        set[std::string(name)] = "# kelp odex patch\n" + std::string(name) + "\nresult_sha1 1\n";
    }
    return set;
}

TEST(PatchState, WantedUnlessMissingOrDone) {
    PatchTestRoot root;
    // Nothing has written patch_state yet: a missing file asks for no run, whereas the empty file
    // among the cases below does.
    EXPECT_FALSE(upgrade_wanted());
    struct Case {
        std::string_view text;
        bool wanted;
    };
    const Case cases[] = {
        {"done", false},
        {"done\n", false},
        {" \t done \r\n\n", false},
        {"Done", true},
        {"", true},
        {"\n", true},
        {"fetching\n", true},
        {"error: store answered 404\n", true},
        {"done.", true},
        {"\xff"
         "done",
         true},  // not text: a run replaces it
    };
    // Surrounding whitespace is ignored, but case and punctuation count: " \t done \r\n\n" reads
    // as done, while "Done" and "done." ask for a run.
    for (const Case& c : cases) {
        root.write("/data/local/tmp/kelp/patch_state", c.text);
        EXPECT_EQ(upgrade_wanted(), c.wanted) << c.text;
    }
}

// A name that cannot be read as a small state file asks for a run, and the run's first
// write replaces it: a link (never what it points to), a FIFO, a file past the read bound.
TEST(PatchState, AnUnreadableStateAsksForARunThatReplacesIt) {
    const std::string_view kinds[] = {"link", "fifo", "oversized"};
    // The link's target and the oversized file both read as "done" once trimmed, so following the
    // link or accepting the long text would wrongly give no run. Opening a FIFO that has no writer
    // would block a plain read.
    for (std::string_view kind : kinds) {
        PatchTestRoot root;
        const std::string path = root.work(PATCH_STATE_FILE);
        root.write("/outside", "done\n");
        if (kind == "link") std::filesystem::create_symlink(root.file("/outside"), path);
        if (kind == "fifo") {
            ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        }
        if (kind == "oversized")
            root.write("/data/local/tmp/kelp/patch_state", "done" + std::string(70'000, ' '));
        EXPECT_TRUE(upgrade_wanted()) << kind;
        set_patch_state("fetching");
        // symlink_status looks at the name itself, so a link left in place fails here even though
        // its target is a regular file.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)))
            << kind;
        EXPECT_EQ(root.read_work("patch_state"), "fetching\n") << kind;
        EXPECT_EQ(root.read("/outside"), "done\n") << kind;
    }
}

TEST(PatchState, OutsideTextIsEscapedAndALongTextCutWithAMarker) {
    struct Case {
        std::string text, stored;
    };
    // Far beyond the limit; the stored form gives up the last 6 bytes of PATCH_STATE_MAX_TEXT to
    // the marker " [cut]".
    const std::string long_line = "error: ERROR: " + std::string(200'000, 'x');
    const Case cases[] = {
        {"error: ERROR: odex mismatch", "error: ERROR: odex mismatch"},
        {"error: request failed: redirect to a non-HTTPS URL: http://a\u202Eb\u009B/",
         "error: request failed: redirect to a non-HTTPS URL: http://a\\u{202e}b\\u{9b}/"},
        {long_line, long_line.substr(0, PATCH_STATE_MAX_TEXT - 6) + " [cut]"},
        // Cut on a character boundary: no half of an "é" is left before the marker.
        {"error: " + std::string(4082, 'x') + "\u00e9\u00e9\u00e9\u00e9",
         "error: " + std::string(4082, 'x') + " [cut]"},
    };
    // In the last case the text before the first "é" is 7 + 4082 = 4089 bytes, and the four
    // two-byte characters bring it to 4097. What is stored is those 4089 bytes and the marker,
    // 4095 in all.
    for (const Case& c : cases) {
        EXPECT_EQ(stored_state(c.text), c.stored) << c.text.substr(0, 80);
        EXPECT_LE(stored_state(c.text).size(), PATCH_STATE_MAX_TEXT);
    }
}

TEST(PatchState, WrittenAsOneLineMode644AndAlwaysReadable) {
    PatchTestRoot root;
    set_patch_state("fetching");
    EXPECT_EQ(root.read_work("patch_state"), "fetching\n");
    EXPECT_EQ(root.mode("patch_state"), 0644u);
    // Neither byte can occur in UTF-8, so each is stored as its own U+FFFD and the file stays
    // readable as text.
    set_patch_state("error: bad response: \xff\xfe");
    EXPECT_EQ(root.read_work("patch_state"), "error: bad response: \uFFFD\uFFFD\n");
    EXPECT_TRUE(upgrade_wanted());
}

TEST(InstallPatchSet, SuccessfulScriptSawTheFilesAndIsCleanedUpAfter) {
    PatchTestRoot root;
    root.script("echo out 1; echo err 1 >&2; echo out 2; cat \"$SRC/androidauto-kelp.patch\"\n");
    ASSERT_TRUE(install_patch_set(installable_set()));

    // Through the folder the script is handed, whatever name WORK_DIR comes to have.
    EXPECT_EQ(root.script_calls(),
              "patch SRC=/proc/self/fd/3/patches"
              " androidauto-kelp.patch externaldisplay-kelp.patch "
              "phonecoordination-kelp.patch \n");
    // Standard output first, then standard error, whatever the order of writing.
    EXPECT_EQ(root.read_work("patch.log"),
              "out 1\nout 2\n# kelp odex patch\nandroidauto-kelp.patch\nresult_sha1 1\nerr 1");
    EXPECT_FALSE(std::filesystem::exists(root.work("patches")));
    EXPECT_EQ(root.read_work("patch_state"), "done\n");
    EXPECT_EQ(root.log_messages(), (std::vector<std::string>{
                                       "upgrade fetched for this car; applying",
                                       "upgrade applied",
                                   }));
}

TEST(InstallPatchSet, StateIsApplyingWhileTheScriptRuns) {
    PatchTestRoot root;
    // Copies the state to a file of its own, because install_patch_set overwrites patch_state with
    // "done" once the script has exited.
    root.script("cat \"$KELPD_ROOT/data/local/tmp/kelp/patch_state\" > \"$KELPD_ROOT/seen\"\n");
    ASSERT_TRUE(install_patch_set(installable_set()));
    EXPECT_EQ(root.read("/seen"), "applying\n");
}

// The first line containing "ERROR", on either stream and anywhere in the line, becomes the
// detail, with its outer whitespace removed. Lower-case "error" does not count, and without a
// match the detail points to patch.log.
TEST(InstallPatchSet, FailedScriptGivesItsErrorLineOrPatchLog) {
    struct Case {
        std::string_view body;
        std::string_view returned, state;
    };
    const Case cases[] = {
        {"echo step 1 ok; echo '  ERROR: odex mismatch \t'; echo 'ERROR: later'; exit 3",
         "kelp.sh patch exited 3: ERROR: odex mismatch", "error: ERROR: odex mismatch\n"},
        {"echo fine; echo 'x ERROR y\r' >&2; exit 2", "kelp.sh patch exited 2: x ERROR y",
         "error: x ERROR y\n"},
        {"echo no luck; exit 1", "kelp.sh patch exited 1: see patch.log", "error: see patch.log\n"},
        {"echo 'error: lower case'; exit 1", "kelp.sh patch exited 1: see patch.log",
         "error: see patch.log\n"},
    };
    for (const Case& c : cases) {
        PatchTestRoot root;
        root.script(c.body);
        const auto installed = install_patch_set(installable_set());
        ASSERT_FALSE(installed) << c.body;
        EXPECT_EQ(installed.error(), c.returned);
        EXPECT_EQ(root.read_work("patch_state"), c.state);
        EXPECT_FALSE(std::filesystem::exists(root.work("patches"))) << c.body;
        // A failure adds no event of its own: install_patch_set reports it through patch_state and
        // the returned error.
        EXPECT_EQ(root.log_messages(),
                  std::vector<std::string>{"upgrade fetched for this car; applying"});
    }
}

TEST(InstallPatchSet, AnErrorLineOfAnyLengthLeavesAStateThatAsksForTheNextRun) {
    PatchTestRoot root;
    root.script("printf 'ERROR: '; head -c 200000 /dev/zero | tr '\\0' x; echo; exit 4\n");
    ASSERT_FALSE(install_patch_set(installable_set()));
    const std::string state = root.read_work("patch_state");
    // "error: ERROR: " takes 14 bytes and " [cut]" takes 6, which leaves PATCH_STATE_MAX_TEXT - 20
    // for the x's.
    EXPECT_EQ(state, "error: ERROR: " + std::string(PATCH_STATE_MAX_TEXT - 20, 'x') + " [cut]\n");
    EXPECT_TRUE(upgrade_wanted());
}

// Cleanup deletes just the names in PATCH_FILES and then tries a plain remove of the directory,
// which fails while anything else is in it. A recursive delete would lose the script's notes.
TEST(InstallPatchSet, ScriptsOwnFilesKeepTheDirectory) {
    PatchTestRoot root;
    root.script("echo kept > \"$SRC/notes.txt\"; exit 1\n");
    ASSERT_FALSE(install_patch_set(installable_set()));
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(root.work("patches"))) {
        left.push_back(e.path().filename());
    }
    EXPECT_EQ(left, std::vector<std::string>{"notes.txt"});
}

TEST(InstallPatchSet, LinkInPlaceOfTheDirectoryIsNotFollowed) {
    PatchTestRoot root;
    root.script("ls \"$SRC\" > \"$KELPD_ROOT/listed\"\n");
    root.write("/elsewhere/androidauto-kelp.patch", "someone else's");
    // The link's target holds a file with the same name as one in the set, so writing through the
    // link would overwrite it. Instead the link itself is removed and a real directory takes its
    // place.
    std::filesystem::create_directory_symlink(root.file("/elsewhere"), root.work("patches"));
    ASSERT_TRUE(install_patch_set(installable_set()));
    EXPECT_EQ(root.read("/listed"),
              "androidauto-kelp.patch\nexternaldisplay-kelp.patch\nphonecoordination-kelp.patch\n");
    EXPECT_EQ(root.read("/elsewhere/androidauto-kelp.patch"), "someone else's");
    EXPECT_FALSE(std::filesystem::exists(root.work("patches")));
}

TEST(InstallPatchSet, NobodyElseMayWriteWhereTheScriptFindsItsFiles) {
    for (const bool left_before : {false, true}) {
        PatchTestRoot root;
        root.script("ls -ld \"$SRC/\" > \"$KELPD_ROOT/listed\"\n");
        if (left_before) {
            std::filesystem::create_directory(root.work("patches"));
            ::chmod(root.work("patches").c_str(), 0777);
        }
        const mode_t mask = ::umask(0);
        const auto installed = install_patch_set(installable_set());
        ::umask(mask);
        ASSERT_TRUE(installed) << installed.error();
        EXPECT_EQ(root.read("/listed").substr(0, 10), "drwx------")
            << (left_before ? "left by a run" : "made");
    }
}

TEST(InstallPatchSet, AFolderOfAnotherUsersInPlaceOfTheFilesFolderIsNotUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "gives a folder to another user";
    PatchTestRoot root;
    root.script("touch \"$KELPD_ROOT/ran\"\n");
    std::filesystem::create_directory(root.work("patches"));
    ASSERT_EQ(::chown(root.work("patches").c_str(), 2000, 2000), 0);
    const auto installed = install_patch_set(installable_set());
    ASSERT_FALSE(installed);
    const std::string why = root.work("patches").string() + " is owned by uid 2000; remove it";
    EXPECT_EQ(installed.error(), why);
    EXPECT_EQ(root.read_work("patch_state"), "error: " + why + "\n");
    EXPECT_TRUE(std::filesystem::is_empty(root.work("patches")));
    EXPECT_FALSE(std::filesystem::exists(root.file("/ran")));
}

TEST(InstallPatchSet, MissingScriptIsAFailedRun) {
    PatchTestRoot root;
    const auto installed = install_patch_set(installable_set());
    ASSERT_FALSE(installed);
    // Shells differ in the exit code they give for a script they cannot open, so just the start of
    // the message is compared.
    EXPECT_TRUE(installed.error().starts_with("kelp.sh patch exited ")) << installed.error();
    EXPECT_TRUE(root.read_work("patch.log").find("kelp.sh") != std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(root.work("patches")));
}

// A name that cannot take the file stops the run before the script, with the system's
// error text; a planted link, refused and left alone, is told as the system's refusal.
TEST(InstallPatchSet, WriteFailureStopsBeforeTheScript) {
    enum Planted { FOLDER, LINK };
    struct Case {
        Planted planted;
        const char* error;
        const char* logged;  // after the path, or nothing
    };
    const Case cases[] = {
        {FOLDER, "write externaldisplay-kelp.patch: Is a directory", nullptr},
        {LINK, "write externaldisplay-kelp.patch: Operation not permitted",
         " is a symbolic link; left alone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        PatchTestRoot root;
        root.script("exit 0\n");
        // The second file's name, in the order they are written.
        const std::filesystem::path second = root.work("patches/externaldisplay-kelp.patch");
        if (c.planted == FOLDER) {
            std::filesystem::create_directories(second);
        } else {
            std::filesystem::create_directories(root.work("patches"));
            std::filesystem::create_symlink(root.file("/elsewhere"), second);
        }
        const auto installed = install_patch_set(installable_set());
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error(), c.error);
        EXPECT_EQ(root.read_work("patch_state"), "error: cannot write the upgrade files\n");
        EXPECT_EQ(root.script_calls(), "");
        EXPECT_TRUE(std::filesystem::exists(root.work("patches/androidauto-kelp.patch")));
        EXPECT_FALSE(std::filesystem::exists(root.work("patch.log")));
        EXPECT_FALSE(std::filesystem::exists(root.file("/elsewhere")));
        std::vector<std::string> logged;
        if (c.logged) logged.push_back(second.string() + c.logged);
        EXPECT_EQ(root.log_messages(), logged);
    }
}

}  // namespace
}  // namespace kelpd::upgrade::KELPD_TEST_FILE
