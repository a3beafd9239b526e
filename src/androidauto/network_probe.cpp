#include "androidauto/network_probe.h"

#include <string>

#include "core/line_fields.h"
#include "core/processes.h"
#include "core/settings.h"

namespace kelpd::androidauto {

namespace {

constexpr std::string_view GROUPS_LABEL = "Groups:";

// Splits at white space and passes over the label, the first piece.
bool line_lists_group(std::string_view line, std::string_view group) {
    core::take_field(line);
    for (std::string_view piece = core::take_field(line); !piece.empty();
         piece = core::take_field(line)) {
        if (piece == group) return true;
    }
    return false;
}

// Only one byte past the package name is needed to tell.
bool program_name_is(int proc_fd, std::string_view entry, std::string_view name, std::string& buf) {
    if (!core::read_cmdline_at(proc_fd, entry, name.size() + 1, buf)) return false;
    return core::program_name(buf) == name;
}

}  // namespace

bool status_grants_network(std::string_view status) {
    while (!status.empty()) {
        const std::string_view line = core::take_line(status);
        if (line.starts_with(GROUPS_LABEL) && line_lists_group(line, NETWORK_GROUP)) return true;
    }
    return false;
}

NetworkCheck aa_network_check() {
    const std::string package = core::aa_package();
    std::string path;
    std::string text;
    NetworkCheck result = NetworkCheck::NOT_RUNNING;
    core::any_process([&](int proc_fd, std::string_view name) {
        if (!program_name_is(proc_fd, name, package, text)) return false;
        path.assign(name).append("/status");
        if (!core::read_whole_at(proc_fd, path.c_str(), text)) return false;
        result = status_grants_network(text) ? NetworkCheck::GRANTED : NetworkCheck::MISSING;
        return true;
    });
    return result;
}

}  // namespace kelpd::androidauto
