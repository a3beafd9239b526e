#include "core/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/timing.h"

extern char** environ;

namespace kelpd::core {

namespace {

std::string_view env_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The daemon's environment with the request's entries in place of those of the same name.
std::vector<std::string> child_environment(const std::vector<std::string>& overrides) {
    std::vector<std::string> entries = overrides;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view name = env_name(*e);
        bool replaced = false;
        for (const std::string& o : overrides) replaced = replaced || env_name(o) == name;
        if (!replaced) entries.emplace_back(*e);
    }
    return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (std::string& w : words) pointers.push_back(w.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The read end for us and the write end for the child, or two invalid ends for a stream
// on /dev/null.
struct OutputPipe {
    UniqueFd read;
    UniqueFd write;
};

std::expected<OutputPipe, int> output_pipe(ChildStream stream) {
    if (stream == ChildStream::DEV_NULL) return OutputPipe{};
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
    return OutputPipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Copies of the descriptors to hand, numbered above every target, so that no dup2 of
// one onto its number can overwrite another before it is handed.
std::expected<std::vector<UniqueFd>, int> above_targets(const std::vector<int>& fds) {
    std::vector<UniqueFd> copies;
    const int above = STDERR_FILENO + 1 + static_cast<int>(fds.size());
    for (int fd : fds) {
        copies.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, above));
        if (!copies.back()) return std::unexpected(errno);
    }
    return copies;
}

class SpawnActions {
  public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    void dup_to(int fd, int target) { posix_spawn_file_actions_adddup2(&actions_, fd, target); }
    void attach(int target, const OutputPipe& pipe) {
        if (pipe.write) {
            posix_spawn_file_actions_adddup2(&actions_, pipe.write.get(), target);
        } else {
            posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", O_WRONLY, 0);
        }
    }
    // Last: a descriptor of ours without close-on-exec (a library's socket) stays ours.
    void close_from(int first) { posix_spawn_file_actions_addclosefrom_np(&actions_, first); }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
  public:
    explicit SpawnAttributes(bool own_session) {
        posix_spawnattr_init(&attr_);
        // Every bit set, not sigfillset: that leaves out the C library's own real-time
        // signals, which the child would then keep ignored through exec.
        sigset_t all, none;
        std::memset(&all, 0xff, sizeof all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr_, &all);
        posix_spawnattr_setsigmask(&attr_, &none);
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (own_session) flags |= POSIX_SPAWN_SETSID;
        posix_spawnattr_setflags(&attr_, flags);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attr_; }

  private:
    posix_spawnattr_t attr_;
};

}  // namespace

std::expected<Child, Error> Child::start(const ChildSpec& request) {
    // posix_spawn reports a failed exec too, except where vfork is emulated by a plain
    // fork (user-mode emulators): ask first, for the same error text everywhere.
    if (::access(request.program.c_str(), X_OK) != 0)
        return std::unexpected(Error::of_system(errno));
    const bool to_file = request.output_file >= 0;
    auto out = output_pipe(to_file ? ChildStream::DEV_NULL : request.out);
    if (!out) return std::unexpected(Error::of_system(out.error()));
    auto err = output_pipe(to_file ? ChildStream::DEV_NULL : request.err);
    if (!err) return std::unexpected(Error::of_system(err.error()));
    auto handed = above_targets(request.handed);
    if (!handed) return std::unexpected(Error::of_system(handed.error()));

    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (to_file) {
        actions.dup_to(request.output_file, STDOUT_FILENO);
        actions.dup_to(request.output_file, STDERR_FILENO);
    } else {
        actions.attach(STDOUT_FILENO, *out);
        actions.attach(STDERR_FILENO, *err);
    }
    const int first_handed = STDERR_FILENO + 1;
    for (std::size_t i = 0; i < handed->size(); ++i) {
        actions.dup_to((*handed)[i].get(), first_handed + static_cast<int>(i));
    }
    actions.close_from(first_handed + static_cast<int>(handed->size()));
    SpawnAttributes attr(request.own_session);
    std::vector<std::string> args = request.args;
    std::vector<std::string> env = child_environment(request.env);
    const std::vector<char*> argv = pointers_to(args);
    const std::vector<char*> envp = pointers_to(env);
    pid_t pid = -1;
    const TimingMark spawned = timing_mark();
    const int failed = ::posix_spawn(&pid, request.program.c_str(), actions.get(), attr.get(),
                                     argv.data(), envp.data());
    if (failed != 0) return std::unexpected(Error::of_system(failed));
    // The write ends go with `out` and `err` here, or the pipes never reach end of file.
    Child child(pid, std::move(out->read), std::move(err->read));
    child.started_ = spawned;
    return child;
}

Child::Child(pid_t pid, UniqueFd out, UniqueFd err)
    : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      status_(other.status_),
      started_(other.started_) {}

Child::~Child() {
    out_.reset();
    err_.reset();
    if (pid_ >= 0) wait();
}

void Child::read_output(const std::function<void(ChildOutput, std::string_view)>& chunk) {
    pollfd fds[2] = {{out_.get(), POLLIN, 0}, {err_.get(), POLLIN, 0}};
    const ChildOutput which[2] = {ChildOutput::OUT, ChildOutput::ERR};
    char buf[4096];
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        // poll passes over negative descriptors, so a stream on /dev/null is no stream.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                fds[i].fd = -1;
                continue;
            }
            chunk(which[i], std::string_view(buf, static_cast<std::size_t>(n)));
        }
    }
    out_.reset();
    err_.reset();
}

int Child::wait() {
    if (status_) return *status_;
    if (pid_ < 0) return -1;  // released: never a wait for any child but ours
    int wstatus = 0;
    pid_t waited;
    while ((waited = ::waitpid(pid_, &wstatus, 0)) < 0 && errno == EINTR) {
    }
    status_ = (waited == pid_ && WIFEXITED(wstatus)) ? WEXITSTATUS(wstatus) : -1;
    pid_ = -1;
    add_program_time(started_);
    return *status_;
}

pid_t Child::release() { return std::exchange(pid_, -1); }

}  // namespace kelpd::core
