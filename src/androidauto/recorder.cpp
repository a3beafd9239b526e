#include "androidauto/recorder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "core/event_log.h"
#include "core/host_paths.h"
#include "core/program_paths.h"
#include "core/spawn.h"
#include "core/state_file.h"
#include "core/strcat.h"
#include "core/thread.h"
#include "core/work_dir.h"

namespace kelpd::androidauto {

namespace {

bool has_argument(std::string_view cmdline, std::string_view wanted) {
    while (!cmdline.empty()) {
        const std::size_t nul = cmdline.find('\0');
        if (cmdline.substr(0, nul) == wanted) return true;
        if (nul == std::string_view::npos) return false;
        cmdline.remove_prefix(nul + 1);
    }
    return false;
}

// A process's arguments, without a log line for one that cannot be read: any process may
// have a command line of any length, and most are gone or not ours to judge.
std::optional<std::string> read_cmdline(const std::string& path) {
    constexpr std::size_t MAX_BYTES = 4 << 20;  // beyond the kernel's limit on arguments
    auto fd = open_state_file(path, O_RDONLY);
    if (!fd) return std::nullopt;
    auto bytes = read_state_fd(fd->get(), MAX_BYTES);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// Waits for the child on a thread of its own, so that a recorder that dies while the
// daemon runs leaves no zombie. Nothing else is done with it.
void reap_when_it_ends(pid_t pid) {
    // The default stack: a sanitizer refuses a small stack of our own.
    auto reaper = start_thread("recorder-wait", [pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    });
    if (!reaper) log_event(str_cat("cannot watch the recorder: ", reaper.error()));
}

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

bool recorder_running(const std::string& proc_dir, std::string_view record_file) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(proc_dir.c_str()), ::closedir);
    if (!dir) return false;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const auto cmdline = read_cmdline(str_cat(proc_dir, "/", name, "/cmdline"));
        if (cmdline && has_argument(*cmdline, record_file)) return true;
    }
    return false;
}

void start_recorder() {
    const std::string record_file = work_path("aa_rec.txt");
    // logcat outlives us and opens its files again at every rotation: it is handed the
    // folder and writes through its own descriptor of it, never through the name.
    const std::string handed_file = handed_path("aa_rec.txt");
    const std::string proc = host_path("/proc");
    // An earlier version's recorder names the file by its path in WORK_DIR.
    if (recorder_running(proc, handed_file) || recorder_running(proc, record_file)) return;
    clear_for_program(record_file);
    const int folder = work_dir_fd();
    if (folder < 0) {
        log_event(str_cat("recorder failed: ", work_dir_refusal()));
        return;
    }
    std::vector<std::string> args = recorder_arguments(handed_file);
    args.insert(args.begin(), host_path(LOGCAT));
    auto child = Child::start(
        {.program = host_path(LOGCAT), .args = args, .handed = {folder}, .own_session = true});
    if (!child) {
        log_event(str_cat("recorder failed: ", child.error().text));
        return;
    }
    reap_when_it_ends(child->release());
    log_event(str_cat("recorder started: ", record_file));
}

}  // namespace kelpd::androidauto
