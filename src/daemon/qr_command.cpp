#include "daemon/qr_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/strcat.h"
#include "qr/module_rows.h"

namespace kelpd::daemon {

namespace {

void write_whole(int fd, std::string_view data) {
    // A write may take only part of the data, so the loop goes on from the first unwritten byte;
    // an interrupted call is repeated, and another error drops the rest.
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

int qr_command(std::span<const std::string> args) {
    if (args.empty()) {
        std::fputs("usage: kelpd qr <TEXT>\n", stderr);
        return 1;
    }
    const auto rows = qr::module_rows(args[0]);
    if (!rows) {
        std::fputs(core::str_cat("QR_FAILED: QR generation error: ", rows.error(), "\n").c_str(),
                   stderr);
        return 1;
    }
    write_whole(STDOUT_FILENO, *rows);
    return 0;
}

}  // namespace kelpd::daemon
