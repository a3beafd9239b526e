#include "hotspot/credentials.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "core/constants.h"
#include "core/error.h"
#include "core/event_log.h"
#include "core/files.h"
#include "core/host_paths.h"
#include "core/refusal_log.h"
#include "core/state_file.h"
#include "core/strcat.h"
#include "core/text.h"
#include "core/unique_fd.h"

namespace kelpd::hotspot {

namespace {

constexpr std::string_view MAC_PATH = "/sys/class/ieee80211/phy0/macaddress";
constexpr std::string_view SSID_PREFIX = "HondaAA-";
constexpr std::size_t MIN_KEY_BYTES = 8;
constexpr std::size_t NEW_KEY_LENGTH = 16;
// A passphrase is 8 to 63 characters; room for hand-edited white space, and a file far
// past that is not a passphrase: it is refused before it reaches memory or hostapd.conf.
constexpr std::size_t KEY_FILE_MAX_BYTES = 4096;

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool read_exactly(const std::string& path, std::span<std::uint8_t> out) {
    core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::uint64_t wall_clock_ns() {
    timespec ts{};
    if (::clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

// What a read of ap.key found.
struct StoredKey {
    std::optional<std::string> key;  // a usable passphrase (8 bytes or more)
    // Not a regular file, or far too large: leave it be and use no key.
    std::optional<core::Error> refusal;
    // This machine ran short of descriptors or memory: the file was not read at all.
    std::optional<core::Error> failure;
    bool settled() const { return key || refusal || failure; }
};

// A read that failed for want of local resources, the text naming what was read.
std::optional<core::Error> resource_failure(std::string_view path, const core::Error& e) {
    if (!core::local_resource_failure(e.code)) return std::nullopt;
    return core::Error{core::str_cat("read ", path, ": ", e.text), e.code};
}

StoredKey stored_key(std::expected<std::string, core::Error> content) {
    if (!content) {
        if (auto failure = resource_failure("ap.key", content.error())) {
            return {std::nullopt, std::nullopt, std::move(failure)};
        }
        if (!core::is_refusal(content.error())) return {};
        return {std::nullopt, std::move(content.error())};
    }
    if (!core::valid_utf8(*content)) return {};
    std::string text(core::trim(*content));
    if (text.size() < MIN_KEY_BYTES) return {};
    return {std::move(text), std::nullopt};
}

StoredKey read_stored_key(const std::string& path) {
    return stored_key(core::read_state_file(path, KEY_FILE_MAX_BYTES));
}

}  // namespace

std::string ssid_for_mac(std::string_view mac) {
    std::string digits;
    for (char c : mac) {
        if (c != ':') digits.push_back(c);
    }
    return core::str_cat(SSID_PREFIX, upper_ascii(core::last_chars(digits, 4)));
}

std::string bssid_for_mac(std::string_view mac) { return upper_ascii(mac); }

std::string passphrase_from(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::uint8_t b : bytes) out.push_back(PASSPHRASE_ALPHABET[b % PASSPHRASE_ALPHABET.size()]);
    return out;
}

std::uint64_t fallback_seed(std::uint64_t t, std::uint32_t pid, std::uintptr_t buffer) {
    const std::uint64_t high = static_cast<std::uint32_t>(t >> 32) ^ pid;
    const std::uint64_t low = static_cast<std::uint32_t>(t) ^ static_cast<std::uint32_t>(buffer);
    return (high << 32) | low | 1;
}

void xorshift_fill(std::uint64_t seed, std::span<std::uint8_t> out) {
    std::uint64_t x = seed;
    for (std::uint8_t& b : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<std::uint8_t>(x >> 24);
    }
}

std::vector<std::uint8_t> random_bytes(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    if (read_exactly(core::host_path("/dev/urandom"), out)) return out;
    core::log_event("random: /dev/urandom unavailable; using a time+pid fallback for this key");
    xorshift_fill(fallback_seed(wall_clock_ns(), static_cast<std::uint32_t>(::getpid()),
                                reinterpret_cast<std::uintptr_t>(out.data())),
                  out);
    return out;
}

std::optional<std::string> passphrase_problem(std::string_view key) {
    // load_credentials gives an empty key only for an ap.key that it refused to use.
    if (key.empty()) {
        return core::str_cat("the passphrase file ", core::work_path("ap.key"),
                             " is not a regular file of a passphrase; correct or delete it");
    }
    if (!core::has_control_char(key)) return std::nullopt;
    return core::str_cat("the passphrase in ", core::work_path("ap.key"),
                         " contains a control character; correct or delete the file");
}

std::expected<std::string, core::Error> radio_mac() {
    auto content = core::read_state_file(core::host_path(MAC_PATH), core::STATE_FILE_MAX_BYTES);
    if (!content) {
        if (auto failure = resource_failure(MAC_PATH, content.error())) {
            return std::unexpected(std::move(*failure));
        }
        return "";
    }
    if (!core::valid_utf8(*content)) return "";
    return std::string(core::trim(*content));
}

namespace {

std::expected<ApCredentials, core::Error> settled_credentials(ApCredentials creds,
                                                              StoredKey stored) {
    if (stored.failure) return std::unexpected(std::move(*stored.failure));
    creds.key = std::move(stored.key).value_or("");
    return creds;
}

// A first-run creation holds the lock for one read, 16 random bytes and one flushed write:
// milliseconds, a second at worst on a busy, worn flash. A bring-up waits here holding
// ap_lock, which the USB watch and the car-off request wait on in turn, so a holder that
// keeps it far longer (a stuck caller) is waited for no longer: the key is made without
// the lock, and the file's atomic replacement keeps it whole.
constexpr std::chrono::seconds KEY_LOCK_WAIT{5};
constexpr std::chrono::milliseconds KEY_LOCK_RETRY{50};
// Root's own file in root's own folder, mode 0600: no other user can open it, so no other
// user can hold its lock.
constexpr std::string_view KEY_LOCK_FILE = "ap.key.lock";

// The lock file's exclusive lock, retried for KEY_LOCK_WAIT; nothing when it cannot be
// opened, or another caller held it all that time.
std::optional<core::UniqueFd> take_key_lock(const core::Clock& clock) {
    const std::string path = core::work_path(KEY_LOCK_FILE);
    auto fd = core::open_state_file(path, O_RDWR | O_CREAT, 0600);
    if (!fd) {
        core::log_if_refused(path, fd.error());
        return std::nullopt;
    }
    for (std::chrono::milliseconds waited{0};; waited += KEY_LOCK_RETRY) {
        // A system that gives no lock at all (ENOLCK) must not keep a passphrase from
        // being made, nor make every caller wait.
        if (::flock(fd->get(), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) {
            return std::move(*fd);
        }
        if (waited >= KEY_LOCK_WAIT) break;
        clock.sleep(KEY_LOCK_RETRY);
    }
    core::log_event(core::str_cat("the lock for a new ", core::work_path("ap.key"),
                                  " was held for ", KEY_LOCK_WAIT.count(),
                                  " s; making the passphrase without it"));
    return std::nullopt;
}

}  // namespace

std::expected<ApCredentials, core::Error> load_credentials(const core::Clock& clock) {
    auto mac = radio_mac();
    if (!mac) return std::unexpected(std::move(mac.error()));
    const std::string path = core::work_path("ap.key");
    ApCredentials creds{ssid_for_mac(*mac), "", bssid_for_mac(*mac)};
    StoredKey stored = read_stored_key(path);
    if (stored.settled()) return settled_credentials(std::move(creds), std::move(stored));
    // First run or a spoilt file. Generate under an exclusive lock and look again inside
    // it, so that callers racing here (other threads, a status command) all end up with
    // the one passphrase that is kept. The lock is a file of its own: ap.key itself is
    // replaced by a new file, and a lock on the old one would not stop the next caller.
    const auto lock = take_key_lock(clock);  // held until the new key is written
    if (lock) {
        stored = read_stored_key(path);
        if (stored.settled()) return settled_credentials(std::move(creds), std::move(stored));
    }
    creds.key = passphrase_from(random_bytes(NEW_KEY_LENGTH));
    // It holds a secret, whatever mode the spoilt file had.
    core::write_state_file(path, creds.key, {.mode = 0600, .mode_rule = core::FileMode::EXACT});
    return creds;
}

}  // namespace kelpd::hotspot
