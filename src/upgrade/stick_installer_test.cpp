#include "upgrade/stick_installer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/constants.h"
#include "testing/test_root.h"

namespace kelpd::upgrade::KELPD_TEST_FILE {
namespace {

using testkit::BOOT_ID;

TEST(StickDecision, StartsOncePerKeyAndBootUnlessInstalled) {
    struct Case {
        const char* what;
        PreparedStick stick;
        std::optional<std::string> attempts;
        std::optional<std::string> installed;
        std::optional<std::string> written;  // nothing: not started
    };
    const std::string b(BOOT_ID);
    const PreparedStick install{"2.0", false};
    const PreparedStick uninstall{"2.0", true};
    const Case cases[] = {
        {"first install", install, std::nullopt, std::nullopt, b + "\n2.0"},
        {"other version installed", install, std::nullopt, "1.0", b + "\n2.0"},
        {"this version installed", install, std::nullopt, "2.0", std::nullopt},
        {"uninstall ignores the installed version", uninstall, std::nullopt, "2.0",
         b + "\n2.0 uninstall"},
        {"started in this boot", install, b + "\n1.0\n2.0", std::nullopt, std::nullopt},
        {"uninstall after an install of its version", uninstall, b + "\n2.0", "2.0",
         b + "\n2.0\n2.0 uninstall"},
        {"install after an uninstall of its version", install, b + "\n2.0 uninstall", std::nullopt,
         b + "\n2.0 uninstall\n2.0"},
        {"a record of an earlier boot is replaced", install,
         "0e0e0e0e-1111-4111-8111-111111111111\n2.0", std::nullopt, b + "\n2.0"},
        {"a lone boot id holds no record", install, b, std::nullopt, b + "\n2.0"},
        {"carriage returns end lines", install, b + "\n2.0\r\n3.0", std::nullopt, std::nullopt},
        {"nothing else is trimmed", install, b + "\n 2.0\n3.0", std::nullopt,
         b + "\n 2.0\n3.0\n2.0"},
        // Its lines must not become keys of other sticks, and the key must read back.
        {"a VERSION of several lines is one key",
         {"install\r\n2.0", false},
         std::nullopt,
         std::nullopt,
         b + "\ninstall  2.0"},
        {"which then reads back",
         {"install\r\n2.0", false},
         b + "\ninstall  2.0",
         std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        const StickInstallerState state{b, {}};
        const auto start = decide_stick(c.stick, c.attempts, c.installed, state);
        ASSERT_EQ(start.has_value(), c.written.has_value()) << c.what;
        if (start) {
            EXPECT_EQ(start->attempts_text, *c.written) << c.what;
        }
    }
}

// Only a record that the file gives back as written can stand for the start.
TEST(StickDecision, SaysWhetherTheFileHoldsTheKey) {
    const StickInstallerState state{std::string(BOOT_ID), {}};
    const StickInstallerState no_boot{"", {}};
    EXPECT_TRUE(decide_stick({"2.0", false}, std::nullopt, std::nullopt, state)->file_holds_key);
    EXPECT_TRUE(decide_stick({"", true}, std::nullopt, std::nullopt, state)->file_holds_key);
    EXPECT_FALSE(decide_stick({"", false}, std::nullopt, std::nullopt, state)->file_holds_key);
    EXPECT_FALSE(decide_stick({"", false}, std::string(BOOT_ID) + "\n1.0", std::nullopt, state)
                     ->file_holds_key);
    EXPECT_FALSE(decide_stick({"2.0", false}, std::nullopt, std::nullopt, no_boot)->file_holds_key);
}

TEST(StickDecision, KeysStartedByThisThreadAreNotStartedAgain) {
    const StickInstallerState state{std::string(BOOT_ID), {"2.0"}};
    EXPECT_FALSE(decide_stick({"2.0", false}, std::nullopt, std::nullopt, state));
    EXPECT_TRUE(decide_stick({"2.0", true}, std::nullopt, std::nullopt, state));
}

// Looks at sticks in a root of the test's own. There is no shell there, so the start
// command fails; each start still shows as its log line.
class StickLooks : public ::testing::Test {
  protected:
    void insert(std::string_view mount, std::string_view version, bool uninstall = false,
                bool sums = true) {
        const std::string m(mount);
        root.write(m + "/recovery.sh", "#!/bin/sh\n");
        if (sums) root.write(m + "/kelp/SHA1SUMS", "");
        root.write(m + "/kelp/VERSION", version);
        if (uninstall) root.write(m + "/kelp/UNINSTALL", "");
    }
    void remove(std::string_view mount) { root.remove(mount); }
    void set_installed(std::string_view text) {
        root.write(std::string(core::WORK_DIR) + "/installed.version", text);
    }
    // The installers started by `looks` more looks, as their log lines.
    std::vector<std::string> look(int looks = 1) {
        const std::size_t before = root.log_messages().size();
        for (int i = 0; i < looks; ++i) look_at_sticks(state);
        std::vector<std::string> starts;
        const auto all = root.log_messages();
        for (auto m = all.begin() + static_cast<std::ptrdiff_t>(before); m != all.end(); ++m) {
            if (m->ends_with("; starting its installer")) starts.push_back(*m);
        }
        return starts;
    }

    testkit::TestRoot root;
    StickInstallerState state{std::string(BOOT_ID), {}};
};

using Lines = std::vector<std::string>;

TEST_F(StickLooks, OnlyPreparedSticksOfAnotherVersionStart) {
    insert("/mnt/usbdrive1", "2.0", false, /*sums=*/false);
    EXPECT_EQ(look(), Lines{});
    for (const char* installed : {"2.0", "2.0\n", " 2.0 \r\n"}) {
        set_installed(installed);
        insert("/mnt/usbdrive2", "2.0\n");
        EXPECT_EQ(look(), Lines{}) << installed;
    }
    EXPECT_FALSE(std::filesystem::exists(root.work("stick_attempts")));
    set_installed("1.9");
    EXPECT_EQ(look(), Lines{"install stick 2.0 in /mnt/usbdrive2; starting its installer"});
    EXPECT_EQ(root.read_work("stick_attempts"), std::string(BOOT_ID) + "\n2.0");
}

TEST_F(StickLooks, AStickStartsOnceWhereverAndWheneverItIsInserted) {
    insert("/mnt/usbdrive1", "2.0");
    insert("/mnt/usbdrive2", "2.0");
    EXPECT_EQ(look(3), Lines{"install stick 2.0 in /mnt/usbdrive1; starting its installer"});
    remove("/mnt/usbdrive1");
    EXPECT_EQ(look(), Lines{});  // moved to the other mount point
    insert("/mnt/usbdrive1", "2.0");
    EXPECT_EQ(look(), Lines{});  // re-inserted
    // A daemon started again in the same boot knows it from the file.
    state.started.clear();
    EXPECT_EQ(look(), Lines{});
    insert("/mnt/usbdrive2", "2.0", /*uninstall=*/true);
    EXPECT_EQ(look(2), Lines{"uninstall stick 2.0 in /mnt/usbdrive2; starting its installer"});
    EXPECT_EQ(root.read_work("stick_attempts"), std::string(BOOT_ID) + "\n2.0\n2.0 uninstall");
}

// The record is the file: deleting it (or a new boot's record) lets the stick start again.
TEST_F(StickLooks, DeletingTheRecordLetsAStartedStickStartAgain) {
    insert("/mnt/usbdrive1", "2.0");
    const Lines started{"install stick 2.0 in /mnt/usbdrive1; starting its installer"};
    EXPECT_EQ(look(2), started);
    root.remove(std::string(core::WORK_DIR) + "/stick_attempts");
    EXPECT_EQ(look(2), started);
    root.write(std::string(core::WORK_DIR) + "/stick_attempts", "another-boot\n2.0");
    EXPECT_EQ(look(2), started);
    EXPECT_EQ(state.started, std::set<std::string>{}) << "nothing kept beside the file";
}

// An unreadable boot id, a blank version and an unwritable record each leave the file
// unable to say that the stick was started; it is still started only once.
TEST_F(StickLooks, InputsTheFileCannotRecordStillStartOnce) {
    struct Case {
        const char* what;
        std::string boot;
        std::string version;
        bool unwritable;
        std::string shown_version;
    };
    const Case cases[] = {
        {"no boot id", "", "2.0", false, "2.0"},
        {"blank version", std::string(BOOT_ID), " \n", false, ""},
        {"empty version", std::string(BOOT_ID), "", false, ""},
        {"record not writable", std::string(BOOT_ID), "2.0", true, "2.0"},
        // A line feed inside the version splits the key over two lines of the record.
        {"version of two lines", std::string(BOOT_ID), "2.0\n3.0", false, "2.0\\n3.0"},
    };
    for (const Case& c : cases) {
        root.remove(std::string(core::WORK_DIR) + "/stick_attempts");
        if (c.unwritable) {
            std::filesystem::create_directories(root.work("stick_attempts"));
        }
        state = {c.boot, {}};
        insert("/mnt/usbdrive1", c.version);
        EXPECT_EQ(look(4), Lines{"install stick " + c.shown_version +
                                 " in /mnt/usbdrive1; starting its installer"})
            << c.what;
        remove("/mnt/usbdrive1");
    }
}

}  // namespace
}  // namespace kelpd::upgrade::KELPD_TEST_FILE
