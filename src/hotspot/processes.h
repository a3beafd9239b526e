// The head unit's hotspot programs as processes: their pid files in WORK_DIR and what
// busybox's pidof prints. A pid file outlives its program, and its number may come to
// name any other process, so a pid counts only while /proc shows the program itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelpd::hotspot {

// An unsigned 32-bit decimal: digits only after an optional '+', no overflow.
std::optional<std::uint32_t> parse_pid(std::string_view text);

// One or more process ids separated by white space, as pidof prints them.
bool is_pid_list(std::string_view text);

// The pid file `name` in WORK_DIR names a live process whose program (first argument)
// ends in `program`.
bool pid_file_names_live(std::string_view name, std::string_view program);

// A hostapd of WORK_DIR runs, whichever process started it.
bool hostapd_alive();

// busybox's pidof lists a hostapd, of WORK_DIR or not. Any other answer (busybox missing,
// an applet error) is logged and taken for no hotspot: taking it for one would switch the
// owner's Wi-Fi on at every start.
bool hostapd_listed();

}  // namespace kelpd::hotspot
