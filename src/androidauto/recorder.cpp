#include "androidauto/recorder.h"

#include "core/background_start.h"
#include "core/event_log.h"
#include "core/host_paths.h"
#include "core/processes.h"
#include "core/program_paths.h"
#include "core/strcat.h"
#include "core/work_dir.h"

namespace kelpd::androidauto {

namespace {

// Past the kernel's limit on a program's arguments: a longer command line is not one
// that a process was started with, and is skipped as unreadable.
constexpr std::size_t CMDLINE_MAX_BYTES = 4 << 20;

}  // namespace

std::vector<std::string> recorder_arguments(std::string_view record_file) {
    return {"-v",
            "time",
            "-f",
            std::string(record_file),
            "-r",
            "2048",
            "-n",
            "2",
            "AndroidAutoApplication:I",
            "PhoneCoordinationApService:I",
            "DaLauncher:I",
            "kelp-shim:I",
            "hostapd:I",
            "dnsmasq:I",
            "WifiStateMachine:I",
            "System.err:W",
            "*:S"};
}

bool recorder_running(std::string_view record_file) {
    std::string cmdline;
    return core::any_process([&](int proc_fd, std::string_view name) {
        return core::read_cmdline_at(proc_fd, name, CMDLINE_MAX_BYTES + 1, cmdline) &&
               cmdline.size() <= CMDLINE_MAX_BYTES && core::has_argument(cmdline, record_file);
    });
}

void start_recorder() {
    const std::string record_file = core::work_path("aa_rec.txt");
    // logcat outlives us and opens its files again at every rotation: it is handed the
    // folder and writes through its own descriptor of it, never through the name.
    const std::string handed_file = core::handed_path("aa_rec.txt");
    // An earlier version's recorder names the file by its path in WORK_DIR.
    if (recorder_running(handed_file) || recorder_running(record_file)) return;
    core::clear_for_program(record_file);
    const int folder = core::work_dir_fd();
    if (folder < 0) {
        core::log_event(core::str_cat("recorder failed: ", core::work_dir_refusal()));
        return;
    }
    std::vector<std::string> args = recorder_arguments(handed_file);
    args.insert(args.begin(), core::host_path(LOGCAT));
    auto started = core::start_in_background(
        {.program = core::host_path(LOGCAT), .args = args, .handed = {folder}, .own_session = true},
        "recorder");
    if (!started) {
        core::log_event(core::str_cat("recorder failed: ", started.error().text));
        return;
    }
    core::log_event(core::str_cat("recorder started: ", record_file));
}

}  // namespace kelpd::androidauto
