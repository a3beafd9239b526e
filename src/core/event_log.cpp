#include "core/event_log.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/host_paths.h"
#include "core/state_file_error.h"
#include "core/state_file_open.h"
#include "core/strcat.h"
#include "core/unique_fd.h"
#include "core/work_dir.h"

namespace kelpd::core {

// A 32-bit target must be built with -D_TIME_BITS=64, or stamps wrap in January 2038.
static_assert(sizeof(std::time_t) >= 8, "64-bit time_t required");

namespace {

std::mutex log_lock;
thread_local LineGate* thread_gate = nullptr;
thread_local bool in_gate = false;

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Proleptic Gregorian date of a day count from 1970-01-01.
CivilDate civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);
    return {year, month, day};
}

// Standard error as the log writes it: never waiting for a reader. A pipe or terminal is
// reopened with O_NONBLOCK of its own (setting it on descriptor 2 would change it for
// every process sharing it); a socket is sent to without waiting; a file is written as is.
// Where the reopen fails (no /proc, or a policy refusing it), descriptor 2 itself may
// block, so it gets only what poll calls writable now, at most PIPE_BUF bytes at a time:
// a pipe is writable while one of its buffers is free, and a buffer takes PIPE_BUF whole.
// A terminal promises only some room, so one stalled with nearly none can still hold a
// write up.
class StandardError {
  public:
    // The whole line, or nothing of it when it cannot be taken now; then the line is
    // counted, and the count is told first once lines go through again.
    void write_line(std::int64_t unix_secs, std::string_view line) {
        if (!opened_) open();
        if (!finish_pending()) {
            ++lost_;
            return;
        }
        if (lost_ > 0) {
            const std::string note = format_log_line(
                unix_secs,
                str_cat("standard error missed ", lost_, " log line(s), which are in kelpd.log"));
            if (!send_whole(note)) {
                ++lost_;
                return;
            }
            lost_ = 0;
        }
        if (!send_whole(line)) ++lost_;
    }

  private:
    void open() {
        opened_ = true;
        struct stat st {};
        if (::fstat(STDERR_FILENO, &st) != 0) return;
        if (S_ISSOCK(st.st_mode)) {
            socket_ = true;
        } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
            // Our own descriptor table, not a head-unit file: no host path.
            own_.reset(::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            may_block_ = !own_;
        }
    }

    int fd() const { return own_ ? own_.get() : STDERR_FILENO; }

    bool writable_now() const {
        pollfd pfd{.fd = STDERR_FILENO, .events = POLLOUT, .revents = 0};
        return ::poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLOUT) != 0;
    }

    // Bytes written, or -1 when it would wait (or failed).
    ssize_t send_some(std::string_view data) {
        if (may_block_) {
            if (!writable_now()) return -1;
            data = data.substr(0, PIPE_BUF);
        }
        while (true) {
            const ssize_t n =
                socket_ ? ::send(fd(), data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                        : ::write(fd(), data.data(), data.size());
            if (n < 0 && errno == EINTR) continue;
            return n;
        }
    }

    // How much of `data` is taken now.
    std::size_t send_now(std::string_view data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = send_some(data.substr(sent));
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        return sent;
    }

    // False when not one byte was taken. A part taken is finished later, so that
    // standard error never shows a broken line.
    bool send_whole(std::string_view data) {
        const std::size_t sent = send_now(data);
        if (sent == 0) return false;
        if (sent < data.size()) pending_.assign(data.substr(sent));
        return true;
    }

    bool finish_pending() {
        pending_.erase(0, send_now(pending_));
        return pending_.empty();
    }

    bool opened_ = false;
    bool socket_ = false;
    bool may_block_ = false;
    UniqueFd own_;
    std::string pending_;
    std::uint64_t lost_ = 0;
};

StandardError standard_error;

// Set while this thread writes a line. Opening kelpd.log may be what opens the working
// folder, whose own line then waits for this one: it must not wait for the lock that this
// thread holds.
thread_local bool writing_line = false;
thread_local std::vector<std::string> folder_lines;

struct WritingLine {
    WritingLine() { writing_line = true; }
    ~WritingLine() { writing_line = false; }
};

void tell_for_work_dir(std::string_view line) {
    if (writing_line) {
        folder_lines.emplace_back(line);
        return;
    }
    log_event(line);
}

// The working folder's lines are told here, as every other line is.
[[maybe_unused]] const bool tells_for_work_dir = (set_work_dir_teller(&tell_for_work_dir), true);

// Whether the last line found kelpd.log refused, so that the refusal is told once.
bool log_file_refused = false;

// Nothing, or the refusal of a planted kelpd.log (told on standard error only: it is the
// file that cannot take it).
std::optional<std::string> append_to_file(const std::string& line) {
    const std::string path = work_path("kelpd.log");
    const FolderPath at = locate(path);
    struct stat st {};
    if (::fstatat(at.dir, at.rest.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) > LOG_ROTATE_BYTES) {
        ::renameat(at.dir, at.rest.c_str(), at.dir, (at.rest + ".1").c_str());
    }
    auto fd = open_state_file(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
    const bool refused = !fd && is_refusal(fd.error());
    const bool first = refused && !log_file_refused;
    log_file_refused = refused;
    if (first) return refusal_message(path, fd.error());
    if (!fd) return std::nullopt;
    // One write, so lines of other processes appending to the same file never mix.
    while (::write(fd->get(), line.data(), line.size()) < 0 && errno == EINTR) {
    }
    return std::nullopt;
}

}  // namespace

std::string format_log_line(std::int64_t unix_secs, std::string_view message) {
    const std::int64_t secs = unix_secs < 0 ? 0 : unix_secs;
    const CivilDate date = civil_from_days(secs / 86400);
    char stamp[64];
    const int n = std::snprintf(stamp, sizeof stamp, "%04lld-%02u-%02u %02d:%02d:%02dZ ",
                                static_cast<long long>(date.year), date.month, date.day,
                                static_cast<int>((secs / 3600) % 24),
                                static_cast<int>((secs / 60) % 60), static_cast<int>(secs % 60));
    std::string line(stamp, static_cast<std::size_t>(n));
    line.append(message);
    line.push_back('\n');
    return line;
}

std::string bounded_message(std::string_view message) {
    if (message.size() <= LOG_MESSAGE_MAX_BYTES) return std::string(message);
    std::size_t keep = LOG_MESSAGE_MAX_BYTES;
    // Never split a UTF-8 sequence.
    while (keep > 0 && (static_cast<unsigned char>(message[keep]) & 0xC0) == 0x80) --keep;
    return str_cat(message.substr(0, keep), " [", message.size() - keep, " more bytes cut]");
}

LineGate* set_thread_line_gate(LineGate* gate) { return std::exchange(thread_gate, gate); }

void log_event(std::string_view message) {
    if (thread_gate && !in_gate) {
        // The gate's own lines (a summary of what it kept out) go through unasked.
        in_gate = true;
        const bool pass = thread_gate->pass();
        in_gate = false;
        if (!pass) return;
    }
    {
        std::lock_guard guard(log_lock);
        const WritingLine writing;
        const auto now = static_cast<std::int64_t>(std::time(nullptr));
        const std::string line = format_log_line(now, bounded_message(message));
        standard_error.write_line(now, line);
        if (auto refusal = append_to_file(line)) {
            standard_error.write_line(now, format_log_line(now, *refusal));
        }
    }
    for (const std::string& line : std::exchange(folder_lines, {})) log_event(line);
}

}  // namespace kelpd::core
