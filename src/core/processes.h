// The head unit's processes as /proc shows them: its entries walked in listing order, a
// process's command line read with a bound, and whether a pid (or a pid file) names a
// live program. A pid outlives its program and may come to name any other process, so
// a pid counts only while /proc shows the program itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/host_paths.h"
#include "core/proc_reads.h"

namespace kelpd::core {

// An unsigned 32-bit decimal: digits only after an optional '+', no overflow.
std::optional<std::uint32_t> parse_pid(std::string_view text);

// One or more process ids separated by white space, as pidof prints them.
bool is_pid_list(std::string_view text);

// The program name of a command line: the bytes before its first zero byte, or all.
std::string_view program_name(std::string_view cmdline);

// Some argument of the command line (split at zero bytes) is byte for byte `wanted`.
bool has_argument(std::string_view cmdline, std::string_view wanted);

// Calls `stop(proc_fd, name)` for each entry of /proc, in listing order, until it
// returns true. False when /proc cannot be listed or no entry stopped the walk.
template <class Stop>
bool any_process(Stop&& stop) {
    return any_dir_entry(host_path("/proc"), std::forward<Stop>(stop));
}

// The first `limit` bytes of the command line of the /proc entry `name` (in `proc_fd`,
// the open /proc of any_process) in `buf`, fewer when it is shorter. False when it
// cannot be read: not a process, or gone.
bool read_cmdline_at(int proc_fd, std::string_view name, std::size_t limit, std::string& buf);

// The process `pid` lives and its program name ends in `program`.
bool program_running(std::uint32_t pid, std::string_view program);

// The pid file at `path` (read as state files are) names a pid for which
// program_running holds.
bool pid_file_program_running(const std::string& path, std::string_view program);

}  // namespace kelpd::core
