#include "upgrade/unit_identifier.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/patch_test_root.h"

namespace kelpd::upgrade::KELPD_TEST_FILE {
namespace {

using testkit::PatchTestRoot;

TEST(UnitIdentifier, SerialNumberElseTheRadiosMac) {
    PatchTestRoot root;
    root.write("/system/bin/getprop",
               "#!/bin/sh\n[ \"$1\" = ro.serialno ] && cat \"$KELPD_ROOT/serial\" 2>/dev/null; "
               "echo\n");
    std::filesystem::permissions(root.file("/system/bin/getprop"),
                                 std::filesystem::perms::owner_all);
    EXPECT_EQ(unit_identifier(), "");
    root.write("/sys/class/ieee80211/phy0/macaddress", "02:1A:2b:3C:4d:5E\n");
    EXPECT_EQ(unit_identifier(), "02:1a:2b:3c:4d:5e");
    root.write("/serial", "  \n");
    EXPECT_EQ(unit_identifier(), "02:1a:2b:3c:4d:5e");
    root.write("/serial", " HU7K-0042 \n");
    EXPECT_EQ(unit_identifier(), "HU7K-0042");
    // The property tool is run itself, not through a shell.
    std::filesystem::remove(root.file("/system/bin/sh"));
    EXPECT_EQ(unit_identifier(), "HU7K-0042");
}

}  // namespace
}  // namespace kelpd::upgrade::KELPD_TEST_FILE
