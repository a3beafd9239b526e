#include "hotspot/credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <thread>
#include <vector>

#include "core/host_paths.h"
#include "core/text.h"
#include "testing/descriptors_exhausted.h"
#include "testing/test_root.h"

namespace kelpd::hotspot::KELPD_TEST_FILE {
namespace {

using testkit::mode_of;
using testkit::TestRoot;

constexpr std::string_view MAC_FILE = "/sys/class/ieee80211/phy0/macaddress";

bool in_alphabet(std::string_view key) {
    return key.find_first_not_of(PASSPHRASE_ALPHABET) == std::string_view::npos;
}

// With its colon gone, "a:b" has only two characters, and both are used. In the last case five
// characters remain, and the last four begin with the two-byte one; counting four bytes instead
// would start in its middle. Upper-casing touches ASCII letters only.
TEST(Credentials, NamesFromMacForms) {
    struct Case {
        std::string_view mac, ssid, bssid;
    };
    const Case cases[] = {
        {"00:11:22:aa:bb:cc", "HondaAA-BBCC", "00:11:22:AA:BB:CC"},
        {"a:b", "HondaAA-AB", "A:B"},
        {"", "HondaAA-", ""},
        {"001122aabbcc", "HondaAA-BBCC", "001122AABBCC"},
        // Characters, not bytes: a multi-byte character is never cut in half.
        {"a\303\251:12:3", "HondaAA-\303\251123", "A\303\251:12:3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ssid_for_mac(c.mac), c.ssid) << c.mac;
        EXPECT_EQ(bssid_for_mac(c.mac), c.bssid) << c.mac;
    }
}

TEST(Credentials, OutOfDescriptorsNothingIsMadeUp) {
    TestRoot root;
    root.write(MAC_FILE, "02:00:00:00:c3:7e\n");
    root.write("/data/local/tmp/kelp/ap.key", "kept-passphrase");
    std::expected<ApCredentials, core::Error> creds;
    {
        testkit::DescriptorsExhausted exhausted;
        creds = load_credentials();
    }
    ASSERT_FALSE(creds) << "made from an empty MAC: " << creds->ssid;
    EXPECT_EQ(creds.error().text, "read /sys/class/ieee80211/phy0/macaddress: Too many open files");
    EXPECT_EQ(creds.error().code, EMFILE);
    EXPECT_EQ(root.read_work("ap.key"), "kept-passphrase");
    EXPECT_EQ(load_credentials()->ssid, "HondaAA-C37E");
}

TEST(Credentials, ReadsTheRadiosMacFileAfresh) {
    TestRoot root;
    root.write(MAC_FILE, "00:11:22:aa:bb:cc\n");
    ApCredentials c = *load_credentials();
    EXPECT_EQ(c.ssid, "HondaAA-BBCC");
    EXPECT_EQ(c.bssid, "00:11:22:AA:BB:CC");

    // A missing file is no shortage of resources: it counts as an empty MAC, and the call still
    // succeeds.
    std::filesystem::remove(root.file(MAC_FILE));
    c = *load_credentials();
    EXPECT_EQ(c.ssid, "HondaAA-");
    EXPECT_EQ(c.bssid, "");
}

TEST(Credentials, AlphabetMapsEachByteModulo55) {
    EXPECT_EQ(PASSPHRASE_ALPHABET.size(), 55u);
    for (char excluded : std::string_view("ilo IO01")) {
        EXPECT_EQ(PASSPHRASE_ALPHABET.find(excluded), std::string_view::npos) << excluded;
    }
    // Both ends of the alphabet and the wrap: 0, 55 and 110 give index 0, "a"; 54 and 109 give 54,
    // "9"; 255 is 4 * 55 + 35, and index 35 is "N".
    const std::uint8_t bytes[] = {0, 54, 55, 255, 109, 110};
    EXPECT_EQ(passphrase_from(bytes), "a9aN9a");
}

// The length is taken after trimming and in bytes, so four two-byte characters are just enough.
TEST(Credentials, StoredKeyIsKeptFromEightBytesOn) {
    struct Case {
        std::string_view stored, key;
    };
    const std::string seventy(70, 'x');
    const Case cases[] = {
        {"  abcdefgh\n", "abcdefgh"},
        {"abcdefgh", "abcdefgh"},
        {seventy, seventy},  // no upper bound here
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},  // 8 bytes
    };
    for (const Case& c : cases) {
        TestRoot root;
        root.write("/data/local/tmp/kelp/ap.key", c.stored);
        EXPECT_EQ(load_credentials()->key, c.key) << c.stored;
        EXPECT_EQ(root.read_work("ap.key"), c.stored) << "file must be left alone";
    }
}

// Seven bytes are one too few, and text that is not UTF-8 is dropped whatever its length. All of
// these count as no key, so a new one is made.
TEST(Credentials, ShortMissingOrUnreadableKeyIsReplaced) {
    const std::optional<std::string_view> stored[] = {
        std::nullopt, "abcdefg", "", "   \n", "abc\377\376defgh" /* not UTF-8 */,
    };
    for (const auto& s : stored) {
        TestRoot root;
        if (s) {
            // The file starts out as 0644, so the 0600 expected below shows that the old mode is
            // not carried over.
            root.write("/data/local/tmp/kelp/ap.key", *s);
            ::chmod(root.work("ap.key").c_str(), 0644);
        }
        const std::string key = load_credentials()->key;
        EXPECT_EQ(key.size(), 16u);
        EXPECT_TRUE(in_alphabet(key)) << key;
        EXPECT_EQ(root.read_work("ap.key"), key) << "16 bytes, no newline";
        EXPECT_EQ(mode_of(root.work("ap.key")), 0600u);
        EXPECT_EQ(load_credentials()->key, key) << "the second call reads it back";
    }
}

TEST(Credentials, PlantedOrHugeKeyFileIsRefusedAndLeftAlone) {
    namespace fs = std::filesystem;
    enum Kind { LINK, FIFO, HUGE_FILE };
    const struct {
        Kind kind;
        std::string_view reason;
    } cases[] = {{LINK, "a symbolic link"},
                 {FIFO, "not a regular file"},
                 {HUGE_FILE, "larger than 4096 bytes"}};
    for (const auto& c : cases) {
        TestRoot root;
        const fs::path key = root.work("ap.key");
        const fs::path outside = fs::path(root.path()) / "secret";
        root.write("/secret", "first line of someone else's file\n");
        ::chmod(outside.c_str(), 0644);
        fs::create_directories(key.parent_path());
        if (c.kind == LINK) fs::create_symlink(outside, key);
        if (c.kind == FIFO) {
            ASSERT_EQ(::mkfifo(key.c_str(), 0644), 0);
        }
        if (c.kind == HUGE_FILE)
            root.write("/data/local/tmp/kelp/ap.key", std::string(1 << 20, 'k'));

        const std::string got = load_credentials()->key;
        EXPECT_EQ(got, "") << "no key from it, and none made in its place";
        ASSERT_TRUE(passphrase_problem(got));
        EXPECT_EQ(*passphrase_problem(got),
                  "the passphrase file " + core::work_path("ap.key") +
                      " is not a regular file of a passphrase; correct or delete it");
        EXPECT_EQ(root.log_messages(),
                  std::vector<std::string>{core::work_path("ap.key") + " is " +
                                           std::string(c.reason) + "; left alone"});
        EXPECT_EQ(root.read("/secret"), "first line of someone else's file\n");
        EXPECT_EQ(mode_of(outside), 0644u);
        if (c.kind == HUGE_FILE) {
            EXPECT_EQ(fs::file_size(key), 1u << 20);
        } else {
            EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(key)));
        }
    }
}

// The folder cannot be opened as a directory, so the key is made without a lock, and it cannot be
// stored either. The next call finds nothing to read and makes another.
TEST(Credentials, UnwritableWorkDirGivesAFreshKeyEachCall) {
    TestRoot root;
    // A file in the folder's place: a missing folder would be made again.
    std::filesystem::remove_all(root.file("/data/local/tmp/kelp"));
    root.write("/data/local/tmp/kelp", "");
    const std::string first = load_credentials()->key;
    EXPECT_EQ(first.size(), 16u);
    EXPECT_NE(load_credentials()->key, first);
}

// Each call opens the folder for itself, so flock keeps threads of one process apart too. Whoever
// gets the lock later finds the stored key on the second read and returns that one.
TEST(Credentials, RacingFirstCallsAgreeOnOneKey) {
    for (int round = 0; round < 20; ++round) {  // the race is narrow: give it chances
        TestRoot root;
        std::vector<std::string> keys(8);
        std::vector<std::thread> threads;
        for (std::string& k : keys) threads.emplace_back([&k] { k = load_credentials()->key; });
        for (std::thread& t : threads) t.join();
        ASSERT_EQ(std::set(keys.begin(), keys.end()).size(), 1u) << "round " << round;
        EXPECT_EQ(root.read_work("ap.key"), keys[0]);
    }
}

TEST(RandomBytes, ComeFromTheRandomDevice) {
    TestRoot root;
    // The length is given because the text begins with a NUL. The literal is split so that \xFF
    // does not take the letters after it as more hex digits.
    root.write("/dev/urandom", std::string("\x00\x36\x37\xFF"
                                           "abcdef",
                                           10));
    const std::vector<std::uint8_t> want = {0, 54, 55, 255, 'a', 'b'};
    EXPECT_EQ(random_bytes(6), want);
    EXPECT_FALSE(std::filesystem::exists(root.work("kelpd.log"))) << "nothing logged";
}

// Five bytes for a request of 16 reach the end of the file early, which counts as unavailable; the
// generator then fills the whole buffer, including what was read.
TEST(RandomBytes, FallBackWithALogLineWhenTheDeviceFallsShort) {
    for (const bool present : {false, true}) {
        TestRoot root;
        if (present) root.write("/dev/urandom", "short");
        EXPECT_EQ(random_bytes(16).size(), 16u);
        const std::string log = root.read_work("kelpd.log");
        EXPECT_NE(log.find("Z random: /dev/urandom unavailable; using a time+pid fallback for "
                           "this key\n"),
                  std::string::npos)
            << log;
    }
}

// In the first case 0x01234567 ^ 0x1111 is 0x01235476, and the equal low halves cancel to 0, which
// the final OR makes 1.
TEST(RandomBytes, FallbackSeedAndGenerator) {
    // High half: clock's high half ^ pid; low half: clock's low half ^ buffer address,
    // odd so the generator never sticks at zero.
    EXPECT_EQ(fallback_seed(0x0123456789ABCDEF, 0x1111, 0x89ABCDEF), 0x0123547600000001u);
    EXPECT_EQ(fallback_seed(0, 0, 0), 1u);
    std::uint8_t out[8];
    // First byte from seed 1: the three shifts give 0x2001, 0x2041 and 0x40822041, whose bits 24
    // to 31 are 0x40.
    xorshift_fill(1, out);
    const std::uint8_t want[8] = {0x40, 0x0c, 0x6e, 0x55, 0x90, 0xe5, 0xeb, 0x14};
    EXPECT_TRUE(std::equal(out, out + 8, want));
    std::uint8_t more[4];
    xorshift_fill(0x0123547600000001, more);
    const std::uint8_t want_more[4] = {0xac, 0x5d, 0xdf, 0x47};
    EXPECT_TRUE(std::equal(more, more + 4, want_more));
}

TEST(Credentials, PassphraseWithAControlCharacterIsRefused) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the length, without which the key with a NUL would end after "abcd". The
    // keys go straight to the check, so nothing trims the trailing \r first.
    for (std::string_view bad : {"abcd\nwpa=1x"sv, "abcdefgh\r"sv, "abc\tdefgh"sv, "abcdefgh\x7f"sv,
                                 "abcd\0efgh"sv, "\x1b[2Jabcdefgh"sv}) {
        const auto problem = passphrase_problem(bad);
        ASSERT_TRUE(problem) << bad;
        EXPECT_TRUE(problem->ends_with(
            "/data/local/tmp/kelp/ap.key contains a control character; correct or delete the file"))
            << *problem;
    }
    // Bytes above 0x7F, as in the two-byte letter here, are not control characters.
    for (std::string_view good :
         {"abcdefgh", "with blanks inside", "\303\274ber-geheim", "~!@#$%^&*()_+{}|:<>?"}) {
        EXPECT_FALSE(passphrase_problem(good)) << good;
    }
}

}  // namespace
}  // namespace kelpd::hotspot::KELPD_TEST_FILE
