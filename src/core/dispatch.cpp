#include "core/dispatch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "core/constants.h"
#include "core/panic.h"
#include "core/work_dir.h"

namespace kelpd::core {

namespace {

// A closed descriptor 0, 1 or 2 would go to the next file or socket opened, and text meant for
// stderr would then be written into it.
void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // The lowest free descriptor is this one, as the lower ones are open.
            ::open("/dev/null", O_RDWR);
        }
    }
}

}  // namespace

void common_start_up() {
    open_standard_descriptors();
    ::signal(SIGPIPE, SIG_IGN);
    open_work_dir();
    install_panic_hook();
}

int dispatch(int argc, char** argv, std::span<const Command> commands) {
    if (argc >= 2) {
        const std::string_view word = argv[1];
        for (const Command& command : commands) {
            if (command.word != word) continue;
            // For `qr abc` the command gets just abc; with argc 2 both pointers are equal and the
            // list is empty.
            const std::vector<std::string> args(argv + 2, argv + argc);
            return command.run(args);
        }
    }
    std::fputs(std::string(USAGE).c_str(), stderr);
    return 0;
}

}  // namespace kelpd::core
