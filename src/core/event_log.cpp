#include "core/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "core/host_paths.h"
#include "core/unique_fd.h"

namespace kelpd {

// A 32-bit target must be built with -D_TIME_BITS=64, or stamps wrap in January 2038.
static_assert(sizeof(std::time_t) >= 8, "64-bit time_t required");

namespace {

std::mutex log_lock;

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

void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void append_to_file(const std::string& line) {
    const std::string path = work_path("kelpd.log");
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 &&
        static_cast<std::uint64_t>(st.st_size) > LOG_ROTATE_BYTES) {
        ::rename(path.c_str(), (path + ".1").c_str());
    }
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) return;
    // One write, so lines of other processes appending to the same file never mix.
    while (::write(fd.get(), line.data(), line.size()) < 0 && errno == EINTR) {
    }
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

void log_event(std::string_view message) {
    std::lock_guard guard(log_lock);
    const std::string line =
        format_log_line(static_cast<std::int64_t>(std::time(nullptr)), message);
    write_all(STDERR_FILENO, line);
    append_to_file(line);
}

}  // namespace kelpd
