#include "core/processes.h"

#include <climits>
#include <cstring>
#include <limits>

#include "core/files.h"
#include "core/line_fields.h"
#include "core/strcat.h"
#include "core/text.h"

namespace kelpd::core {

namespace {

constexpr std::string_view CMDLINE = "/cmdline";

// As much of a command line as is read to judge its program name: a real program's
// path is far shorter, and a name that runs past it is not a program we started.
constexpr std::size_t PROGRAM_NAME_BOUND = 65536;

}  // namespace

std::optional<std::uint32_t> parse_pid(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    const auto pid = parse_u64(text);
    if (!pid || *pid > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*pid);
}

bool is_pid_list(std::string_view text) {
    bool any = false;
    for (std::string_view field = take_field(text); !field.empty(); field = take_field(text)) {
        if (field.starts_with('+') || !parse_pid(field)) return false;
        any = true;
    }
    return any;
}

std::string_view program_name(std::string_view cmdline) {
    return cmdline.substr(0, cmdline.find('\0'));
}

bool has_argument(std::string_view cmdline, std::string_view wanted) {
    while (!cmdline.empty()) {
        const std::size_t nul = cmdline.find('\0');
        if (cmdline.substr(0, nul) == wanted) return true;
        if (nul == std::string_view::npos) return false;
        cmdline.remove_prefix(nul + 1);
    }
    return false;
}

bool read_cmdline_at(int proc_fd, std::string_view name, std::size_t limit, std::string& buf) {
    // On the stack: the probes that walk /proc are polled and must not allocate per entry.
    char path[NAME_MAX + CMDLINE.size() + 1];
    if (name.size() > NAME_MAX) return false;
    std::memcpy(path, name.data(), name.size());
    std::memcpy(path + name.size(), CMDLINE.data(), CMDLINE.size());
    path[name.size() + CMDLINE.size()] = '\0';
    return read_head_at(proc_fd, path, limit, buf);
}

bool program_running(std::uint32_t pid, std::string_view program) {
    const std::string path = host_path(str_cat("/proc/", pid, CMDLINE));
    std::string cmdline;
    if (!read_head_at(AT_FDCWD, path.c_str(), PROGRAM_NAME_BOUND, cmdline)) return false;
    const std::string_view name = program_name(cmdline);
    const bool whole = name.size() < cmdline.size() || cmdline.size() < PROGRAM_NAME_BOUND;
    return whole && name.ends_with(program);
}

bool pid_file_program_running(const std::string& path, std::string_view program) {
    const auto text = read_trimmed(path);
    const auto pid = text ? parse_pid(*text) : std::nullopt;
    return pid && program_running(*pid, program);
}

}  // namespace kelpd::core
