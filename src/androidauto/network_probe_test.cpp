#include "androidauto/network_probe.h"

#include <gtest/gtest.h>

#include "core/settings.h"
#include "testing/test_root.h"

namespace kelpd::androidauto::KELPD_TEST_FILE {
namespace {

struct StatusCase {
    const char* name;
    const char* status;
    bool granted;
};

class GroupsLine : public ::testing::TestWithParam<StatusCase> {};

TEST_P(GroupsLine, GrantsOnlyWithNetworkGroupAfterLabel) {
    EXPECT_EQ(status_grants_network(GetParam().status), GetParam().granted);
}

// Pieces are compared whole, so 30030 and 13003 do not count as 3003. In "Groups:3003" the number
// is part of the first piece, which is passed over as the label.
INSTANTIATE_TEST_SUITE_P(
    Status, GroupsLine,
    ::testing::Values(
        StatusCase{"TabThenGroups",
                   "Name:\tprojector\nGid:\t10052\nGroups:\t1003 3003 \nVmPeak:\t1 kB\n", true},
        StatusCase{"OnlyGraphicsGroup", "Name:\tprojector\nGroups:\t1003 \n", false},
        StatusCase{"NoGroups", "Groups:\t\n", false},
        StatusCase{"NoGroupsLine", "Name:\tprojector\nUid:\t3003\t3003\t3003\t3003\n", false},
        StatusCase{"GroupGluedToLabel", "Groups:3003\n", false},
        StatusCase{"LongerGroupNumber", "Groups:\t30030 13003\n", false},
        StatusCase{"LabelNotAtLineStart", " Groups:\t3003\n", false},
        StatusCase{"OtherLabelWithPrefix", "GroupsX:\t3003\n", false},
        StatusCase{"LaterGroupsLineGrants", "Groups:\t1003\nGroups:\t3003\n", true},
        StatusCase{"LastLineWithoutLineFeed", "Name:\tp\nGroups:\t1015 3003", true},
        StatusCase{"Empty", "", false}),
    [](const auto& info) { return info.param.name; });

class NetworkCheckTest : public ::testing::Test {
  protected:
    // Without groups no status file is written, so reading the status fails. A second call with
    // the same pid replaces the earlier files.
    void process(int pid, std::string_view cmdline, std::optional<std::string_view> groups) {
        const std::string dir = "/proc/" + std::to_string(pid);
        root.write(dir + "/cmdline", cmdline);
        if (groups)
            root.write(dir + "/status", "Name:\tx\nGroups:\t" + std::string(*groups) + " \n");
    }

    testkit::TestRoot root;
    const std::string package = core::aa_package();
};

TEST_F(NetworkCheckTest, NoProcListingMeansNotRunning) {
    EXPECT_EQ(aa_network_check(), NetworkCheck::NOT_RUNNING);
}

TEST_F(NetworkCheckTest, MainProcessDecides) {
    // Entries that are not processes have no cmdline below them, so the walk must pass over them.
    root.write("/proc/uptime", "1000.00 900.00\n");
    root.write("/proc/net/tcp", "header\n");
    // The explicit length keeps the zero byte, at which a plain literal would end.
    process(1, std::string("init\0", 5), "0");
    process(812, package + std::string("\0", 1), "1003 3003");
    EXPECT_EQ(aa_network_check(), NetworkCheck::GRANTED);

    process(812, package + std::string("\0", 1), "1003");
    EXPECT_EQ(aa_network_check(), NetworkCheck::MISSING);
}

TEST_F(NetworkCheckTest, CommandLineWithoutZeroByteIsWholeName) {
    process(812, package, "3003");
    EXPECT_EQ(aa_network_check(), NetworkCheck::GRANTED);
}

// Every process here lists 3003, so a wrong match would show as GRANTED. The names differ by a
// suffix, an extra letter, a missing last letter, and a leading zero byte that makes the name
// empty.
TEST_F(NetworkCheckTest, ProcessesWithOtherNamesAreNotExamined) {
    process(813, package + std::string(":logoutprocess\0", 15), "3003");
    process(814, package + "x", "3003");
    process(815, package.substr(0, package.size() - 1), "3003");
    process(816, std::string("\0", 1) + package, "3003");
    EXPECT_EQ(aa_network_check(), NetworkCheck::NOT_RUNNING);
}

TEST_F(NetworkCheckTest, ProcessWithUnreadableStatusIsPassedOver) {
    process(812, package + std::string("\0--x\0", 5), std::nullopt);
    EXPECT_EQ(aa_network_check(), NetworkCheck::NOT_RUNNING);
    // Pid 812 still has no status, so the answer can come only from 900, whichever is listed
    // first.
    process(900, package, "1003");
    EXPECT_EQ(aa_network_check(), NetworkCheck::MISSING);
}

}  // namespace
}  // namespace kelpd::androidauto::KELPD_TEST_FILE
