#include "androidauto/usb_probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "core/unique_fd.h"
#include "testing/eventually.h"
#include "testing/test_root.h"

namespace kelpd::androidauto::KELPD_TEST_FILE {
namespace {

constexpr std::string_view DEVICES = "/sys/bus/usb/devices/";

struct UsbCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> id_vendor;  // entry name, file content
    bool wired;
};

class UsbDevices : public ::testing::TestWithParam<UsbCase> {
  protected:
    testkit::TestRoot root;
};

TEST_P(UsbDevices, PhoneVendorIdExactlyMakesWired) {
    // Interface entries carry no idVendor and are passed over.
    root.write(std::string(DEVICES) + "1-0:1.0/bInterfaceClass", "09\n");
    root.write(std::string(DEVICES) + "usb1/idVendor", "1d6b\n");
    for (const auto& [entry, content] : GetParam().id_vendor) {
        root.write(std::string(DEVICES) + entry + "/idVendor", content);
    }
    EXPECT_EQ(aa_wired(), GetParam().wired);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, UsbDevices,
    ::testing::Values(UsbCase{"HubsOnly", {}, false},
                      UsbCase{"PhoneWithLineFeed", {{"1-1", "18d1\n"}}, true},
                      UsbCase{"PhoneWithoutLineFeed", {{"1-1", "18d1"}}, true},
                      UsbCase{"SpacesAround", {{"1-1", " \t18d1 \n\n"}}, true},
                      UsbCase{"UpperCase", {{"1-1", "18D1\n"}}, false},
                      UsbCase{"LongerId", {{"1-1", "18d10\n"}}, false},
                      UsbCase{"Empty", {{"1-1", ""}}, false},
                      UsbCase{"InvalidText", {{"1-1", "18d1\xff\n"}}, false},
                      UsbCase{"PhoneAmongOthers",
                              {{"1-1", "0781\n"}, {"1-1.2", "18d1\n"}, {"1-1.3", "05ac\n"}},
                              true}),
    [](const auto& info) { return info.param.name; });

TEST(UsbDevicesMissing, NoDeviceDirectoryMeansNotWired) {
    testkit::TestRoot root;
    EXPECT_FALSE(aa_wired());
}

// Scans repeat every 150 ms and know an entry again by its name and inode: a new device
// under an old name, and an entry whose idVendor was not there yet, are still seen.
TEST(UsbDevicesRescan, SeesEveryChangeOfTheFolder) {
    testkit::TestRoot root;
    const std::string devices = root.file(DEVICES).string();
    root.write(std::string(DEVICES) + "1-1/idVendor", "0781\n");
    root.write(std::string(DEVICES) + "1-1:1.0/bInterfaceClass", "08\n");
    EXPECT_FALSE(aa_wired());
    EXPECT_FALSE(aa_wired());

    // Made before the old one goes, so that it cannot get the old inode.
    root.write(std::string(DEVICES) + "new/idVendor", "18d1\n");
    std::filesystem::remove_all(devices + "1-1");
    std::filesystem::rename(devices + "new", devices + "1-1");
    EXPECT_TRUE(aa_wired());
    EXPECT_TRUE(aa_wired());

    std::filesystem::remove_all(devices + "1-1");
    EXPECT_FALSE(aa_wired());

    std::filesystem::create_directories(devices + "1-2");
    EXPECT_FALSE(aa_wired());
    root.write(std::string(DEVICES) + "1-2/idVendor", "18d1\n");
    EXPECT_TRUE(aa_wired());
}

// Only the kernel writes these folders on a head unit, but a name planted where the scan
// looks must not stop it, as every caller of aa_wired waits on its lock: a FIFO there is
// passed over as unreadable, at once, and a phone beside it still counts.
TEST(UsbDevicesPlanted, FifoAnywhereTheScanLooksIsPassedOverWithoutWaiting) {
    struct Case {
        const char* name;
        std::string fifo;  // relative to the devices folder
        bool phone_beside;
    };
    const Case cases[] = {
        {"AtIdVendor", "1-2/idVendor", false},
        {"AtIdVendorBesideAPhone", "1-2/idVendor", true},
        {"AsAnEntryBesideAPhone", "1-2", true},
        {"AsTheFolder", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TestRoot root;
        if (!c.fifo.empty()) root.write(std::string(DEVICES) + "usb1/idVendor", "1d6b\n");
        if (c.phone_beside) root.write(std::string(DEVICES) + "1-1/idVendor", "18d1\n");
        const std::string folder = root.file(DEVICES.substr(0, DEVICES.size() - 1)).string();
        const std::string fifo = c.fifo.empty() ? folder : folder + "/" + c.fifo;
        std::filesystem::create_directories(std::filesystem::path(fifo).parent_path());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);

        std::atomic<bool> done{false};
        bool wired = !c.phone_beside;
        std::thread scan([&] {
            wired = aa_wired();
            done = true;
        });
        const bool returned = testkit::eventually([&] { return done.load(); });
        if (!returned) core::UniqueFd(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets it end
        scan.join();
        EXPECT_TRUE(returned) << "the scan waited for a writer of the FIFO";
        EXPECT_EQ(wired, c.phone_beside);
    }
}

}  // namespace
}  // namespace kelpd::androidauto::KELPD_TEST_FILE
