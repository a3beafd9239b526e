// Starts the installer script of a prepared USB stick (install or uninstall), once per
// attempt key and boot, unless its version is already installed. What the script does
// is the script's business; this only decides whether and when to start it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kelpd::upgrade {

inline constexpr std::array<std::string_view, 2> STICK_MOUNTS = {"/mnt/usbdrive1",
                                                                 "/mnt/usbdrive2"};
inline constexpr std::chrono::seconds STICK_LOOK{5};

struct StickInstallerState {
    // Read once when the thread starts.
    std::string boot_id;
    // Keys started by this thread that stick_attempts cannot hold: the boot id is
    // unreadable or the version is blank (the record's first line feed is trimmed away
    // on the next read), or the file could not be written. Without this the installer
    // would be started again at every look; every other key lives in the file alone, so
    // that deleting it lets the stick start again.
    std::set<std::string> started;
};

// A prepared stick: recovery.sh and kelp/SHA1SUMS exist, kelp/VERSION reads as a text.
struct PreparedStick {
    std::string version;  // trimmed
    bool uninstall = false;
};

// What one look at a prepared stick decided: the installer is to be started.
struct StickStart {
    std::string key;            // "{version}" or "{version} uninstall"
    std::string attempts_text;  // the new content of stick_attempts
    // attempts_text, read back as stick_attempts is read, holds the key.
    bool file_holds_key = false;
};

// The decision for one prepared stick, given stick_attempts and installed.version as
// read (trimmed) now. Pure: the caller records and starts.
std::optional<StickStart> decide_stick(const PreparedStick& stick,
                                       const std::optional<std::string>& attempts,
                                       const std::optional<std::string>& installed_version,
                                       const StickInstallerState& state);

// One look at both mount points, in order: records each attempt (the file, and the
// memory where the file cannot hold it), logs
// "{} stick {} in {}; starting its installer" and starts the script detached in a
// session of its own.
void look_at_sticks(StickInstallerState& state);

}  // namespace kelpd::upgrade
