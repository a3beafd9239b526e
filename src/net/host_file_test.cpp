#include "net/host_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/test_root.h"

namespace kelpd::net::KELPD_TEST_FILE {
namespace {

std::vector<std::string> texts(const std::vector<boost::asio::ip::address>& found) {
    std::vector<std::string> out;
    for (const auto& a : found) out.push_back(a.to_string());
    return out;
}

TEST(HostFileAddresses, MatchesNamesAndAliasesInFileOrder) {
    const std::string text =
        "# comment store.test\n"
        "127.0.0.1\tlocalhost\r\n"
        "10.0.0.1 other.test Store.Test # 10.0.0.9 store.test\n"
        "  fd00::1   store.test\n"
        "not-an-address store.test\n"
        "10.0.0.2 store.test.example\n"
        "10.0.0.3 store.test";
    EXPECT_EQ(texts(host_file_addresses(text, "store.test.")),
              (std::vector<std::string>{"10.0.0.1", "fd00::1", "10.0.0.3"}));
    EXPECT_TRUE(host_file_addresses(text, "").empty());
}

TEST(HostsLookup, SystemEtcFirstThenEtc) {
    testkit::TestRoot root;
    root.write("/etc/hosts", "10.0.0.2 h\n");
    EXPECT_EQ(texts(hosts_lookup("h")), std::vector<std::string>{"10.0.0.2"});
    root.write("/system/etc/hosts", "::2 h\n");
    EXPECT_EQ(texts(hosts_lookup("h")), (std::vector<std::string>{"::2", "10.0.0.2"}));
}

TEST(HostsLookup, AFifoInPlaceOfAHostFileIsPassedOverWithoutWaiting) {
    testkit::TestRoot root;
    root.write("/etc/hosts", "10.0.0.2 h\n");
    root.write("/system/etc/placeholder", "");
    ASSERT_EQ(::mkfifo(root.file("/system/etc/hosts").c_str(), 0600), 0);
    EXPECT_EQ(texts(hosts_lookup("h")), std::vector<std::string>{"10.0.0.2"});
}

}  // namespace
}  // namespace kelpd::net::KELPD_TEST_FILE
