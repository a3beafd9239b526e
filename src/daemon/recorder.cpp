#include "daemon/recorder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>

#include "core/event_log.h"
#include "core/state_file.h"
#include "core/host_paths.h"
#include "core/strcat.h"
#include "core/thread.h"

extern char** environ;

namespace kelpd {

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
    constexpr std::size_t max_bytes = 4 << 20;  // beyond the kernel's limit on arguments
    auto fd = open_state_file(path, O_RDONLY);
    if (!fd) return std::nullopt;
    auto bytes = read_state_fd(fd->get(), max_bytes);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// Waits for the child on a thread of its own, so that a recorder that dies while the
// daemon runs leaves no zombie. Nothing else is done with it.
void reap_when_it_ends(pid_t pid) {
    auto reaper = start_thread(
        "recorder-wait",
        [pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        },
        64 * 1024);
    if (!reaper) log_event(cat("cannot watch the recorder: ", reaper.error()));
}

// posix_spawn of `program` with `args`, the daemon's environment, /dev/null for the
// standard streams, default dispositions, an empty signal mask and a new session.
std::expected<pid_t, std::string> spawn_detached(const std::string& program,
                                                 const std::vector<std::string>& args) {
    // posix_spawn reports a failed exec too, except where vfork is emulated by a plain
    // fork (user-mode emulators): ask first, for the same error text everywhere.
    if (::access(program.c_str(), X_OK) != 0) return std::unexpected(std::strerror(errno));
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Every bit set, not sigfillset: that leaves out the C library's own two real-time
    // signals, which the child would then keep ignored through exec.
    sigset_t all, none;
    std::memset(&all, 0xff, sizeof all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    const int err = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return std::unexpected(std::strerror(err));
    return pid;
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
        const auto cmdline = read_cmdline(cat(proc_dir, "/", name, "/cmdline"));
        if (cmdline && has_argument(*cmdline, record_file)) return true;
    }
    return false;
}

void start_recorder() {
    const std::string record_file = work_path("aa_rec.txt");
    if (recorder_running(host_path("/proc"), record_file)) return;
    auto pid = spawn_detached(host_path(LOGCAT), recorder_arguments(record_file));
    if (!pid) {
        log_event(cat("recorder failed: ", pid.error()));
        return;
    }
    reap_when_it_ends(*pid);
    log_event(cat("recorder started: ", record_file));
}

}  // namespace kelpd
