#include "upgrade/stick_installer.h"

#include "core/constants.h"
#include "core/escape.h"
#include "core/event_log.h"
#include "core/files.h"
#include "core/host_paths.h"
#include "core/shell_runner.h"
#include "core/state_file.h"
#include "core/strcat.h"
#include "core/text.h"

namespace kelpd::upgrade {

namespace {

std::optional<PreparedStick> prepared_stick(const std::string& mount) {
    if (!core::file_exists(core::str_cat(mount, "/recovery.sh"))) return std::nullopt;
    if (!core::file_exists(core::str_cat(mount, "/kelp/SHA1SUMS"))) return std::nullopt;
    auto version = core::read_trimmed(core::str_cat(mount, "/kelp/VERSION"));
    if (!version) return std::nullopt;
    return PreparedStick{std::move(*version),
                         core::file_exists(core::str_cat(mount, "/kelp/UNINSTALL"))};
}

// The keys recorded in this boot: the lines after a first line equal to the boot id.
std::string_view attempt_record(const std::optional<std::string>& attempts,
                                std::string_view boot_id) {
    if (!attempts) return {};
    const std::string_view text = *attempts;
    const std::size_t lf = text.find('\n');
    // The file is read trimmed, so a lone boot id has no line feed and gives an empty record. A
    // record of another boot is dropped here and so is missing from the next text written.
    if (lf == std::string_view::npos || text.substr(0, lf) != boot_id) return {};
    return text.substr(lf + 1);
}

bool recorded(std::string_view record, std::string_view key) {
    while (!record.empty()) {
        const std::size_t lf = record.find('\n');
        std::string_view line = record.substr(0, lf);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line == key) return true;
        if (lf == std::string_view::npos) break;
        record.remove_prefix(lf + 1);
    }
    return false;
}

// One line of the record: a line break inside VERSION would split the key into other
// keys, which would then count as attempted.
std::string attempt_key(const PreparedStick& stick) {
    std::string key = stick.uninstall ? core::str_cat(stick.version, " uninstall") : stick.version;
    for (char& c : key) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return key;
}

// The installer leads a session of its own and outlives us; the shell is not waited for.
std::string start_command(std::string_view mount) {
    return core::str_cat(core::shell_quote(core::host_path(core::BUSYBOX)), " setsid sh ",
                         core::shell_quote(core::str_cat(core::host_path(mount), "/recovery.sh")));
}

}  // namespace

std::optional<StickStart> decide_stick(const PreparedStick& stick,
                                       const std::optional<std::string>& attempts,
                                       const std::optional<std::string>& installed_version,
                                       const StickInstallerState& state) {
    const std::string_view record = attempt_record(attempts, state.boot_id);
    if (!stick.uninstall && installed_version == stick.version) return std::nullopt;
    std::string key = attempt_key(stick);
    if (recorded(record, key) || state.started.contains(key)) return std::nullopt;
    const bool separate = !record.empty() && !record.ends_with('\n');
    std::string text = core::str_cat(state.boot_id, "\n", record, separate ? "\n" : "", key);
    const bool holds = recorded(attempt_record(std::string(core::trim(text)), state.boot_id), key);
    return StickStart{std::move(key), std::move(text), holds};
}

void look_at_sticks(StickInstallerState& state) {
    for (std::string_view mount : STICK_MOUNTS) {
        const auto stick = prepared_stick(core::host_path(mount));
        if (!stick) continue;
        const auto start =
            decide_stick(*stick, core::read_trimmed(core::work_path("stick_attempts")),
                         core::read_trimmed(core::work_path("installed.version")), state);
        if (!start) continue;
        const bool written =
            core::write_state_file(core::work_path("stick_attempts"), start->attempts_text)
                .has_value();
        if (!written || !start->file_holds_key) state.started.insert(start->key);
        core::log_event(core::str_cat(stick->uninstall ? "uninstall" : "install", " stick ",
                                      core::loggable(stick->version), " in ", mount,
                                      "; starting its installer"));
        core::run_in_background(start_command(mount));
    }
}

}  // namespace kelpd::upgrade
