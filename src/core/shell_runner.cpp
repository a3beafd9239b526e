#include "core/shell_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/escape.h"
#include "core/event_log.h"
#include "core/host_paths.h"
#include "core/state_file.h"
#include "core/strcat.h"
#include "core/text.h"
#include "core/unique_fd.h"

extern char** environ;

namespace kelpd {

namespace {

// The inherited environment with PATH replaced.
class ChildEnvironment {
  public:
    ChildEnvironment() {
        std::string path = "PATH=";
        std::string_view dirs = SHELL_PATH;
        while (!dirs.empty()) {
            const std::size_t colon = dirs.find(':');
            if (path.size() > 5) path += ':';
            path += host_path(dirs.substr(0, colon));
            dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
        }
        entries_.push_back(std::move(path));
        for (char** e = environ; e && *e; ++e) {
            if (std::strncmp(*e, "PATH=", 5) != 0) entries_.emplace_back(*e);
        }
        for (auto& entry : entries_) pointers_.push_back(entry.data());
        pointers_.push_back(nullptr);
    }
    char* const* envp() const { return pointers_.data(); }

  private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

bool make_pipe(Pipe& p) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    p.read.reset(fds[0]);
    p.write.reset(fds[1]);
    return true;
}

// Reads both pipes to end of file, concurrently so neither can fill and stall the child.
// Each keeps its first OUTPUT_KEEP_BYTES; the rest is read, counted in `cut` and dropped.
void drain(UniqueFd& out_fd, UniqueFd& err_fd, std::string& out, std::string& err,
           std::uint64_t& cut) {
    pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open_count = 2;
    char buf[4096];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                fds[i].fd = -1;
                --open_count;
                continue;
            }
            const auto got = static_cast<std::size_t>(n);
            const std::size_t room =
                OUTPUT_KEEP_BYTES - std::min(OUTPUT_KEEP_BYTES, sinks[i]->size());
            sinks[i]->append(buf, std::min(got, room));
            cut += got - std::min(got, room);
        }
    }
}

CommandResult spawn_error(int err) { return {-1, std::strerror(err)}; }

}  // namespace

CommandResult run_quiet(std::string_view command) {
    Pipe out, err;
    if (!make_pipe(out) || !make_pipe(err)) return spawn_error(errno);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);

    const std::string shell = host_path(SHELL);
    const ChildEnvironment env;
    std::string command_text(command);
    char arg0[] = "sh";
    char arg1[] = "-c";
    char* argv[] = {arg0, arg1, command_text.data(), nullptr};
    // Children start as after a normal start-up: our ignored SIGPIPE and any signal mask
    // must not reach them, or a writer into a closed pipe loops instead of ending.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int spawn_err = ::posix_spawn(&pid, shell.c_str(), &actions, &attr, argv, env.envp());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (spawn_err != 0) return spawn_error(spawn_err);

    // Our copies of the write ends must go, or the pipes never reach end of file.
    out.write.reset();
    err.write.reset();
    std::string out_bytes, err_bytes;
    std::uint64_t cut = 0;
    drain(out.read, err.read, out_bytes, err_bytes, cut);

    int wstatus = 0;
    pid_t waited;
    while ((waited = ::waitpid(pid, &wstatus, 0)) < 0 && errno == EINTR) {
    }
    CommandResult result;
    result.status = (waited == pid && WIFEXITED(wstatus)) ? WEXITSTATUS(wstatus) : -1;
    std::string joined = utf8_lossy(out_bytes);
    joined += utf8_lossy(err_bytes);
    joined.resize(trim_end(joined).size());
    result.output = std::move(joined);
    result.output_cut = cut;
    return result;
}

CommandResult run_logged(std::string_view command) {
    CommandResult result = run_quiet(command);
    // Before the output, so that a cut of the line cannot take it away.
    const std::string cut =
        result.output_cut == 0 ? "" : cat(" [", result.output_cut, " bytes of output not kept]");
    if (result.output.empty()) {
        log_event(cat("$ ", command, " -> ", result.status, cut));
    } else {
        log_event(cat("$ ", command, " -> ", result.status, cut, ": ",
                      loggable(replace_all(result.output, "\n", " | "))));
    }
    return result;
}

void run_to_file(std::string_view command, std::string_view log_path) {
    // The shell's redirection would follow a planted link or wait on a FIFO: such a log
    // file is left alone and the output dropped, so the program still runs.
    std::string_view target = log_path;
    const std::string path(log_path);
    if (auto file = open_state_file(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
        !file && file.error().refused) {
        log_if_refused(path, file.error());
        target = "/dev/null";
    }
    const CommandResult result = run_quiet(cat(command, " >> ", target, " 2>&1 < /dev/null"));
    log_event(cat("$ ", command, " -> ", result.status, " (output in ", log_path, ")"));
}

}  // namespace kelpd

namespace kelpd {

std::string shell_quote(std::string_view word) {
    constexpr std::string_view literal =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./:@%+=,-";
    if (!word.empty() && word.find_first_not_of(literal) == std::string_view::npos) {
        return std::string(word);
    }
    return cat("'", replace_all(word, "'", "'\\''"), "'");
}

}  // namespace kelpd
