#include "core/dispatch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "core/constants.h"
#include "core/host_paths.h"
#include "core/panic.h"

namespace kelpd {

namespace {

void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // The lowest free descriptor is this one, as the lower ones are open.
            ::open("/dev/null", O_RDWR);
        }
    }
}

void make_directories(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), 0777);
        if (slash == std::string::npos) return;
    }
}

}  // namespace

void common_start_up() {
    open_standard_descriptors();
    ::signal(SIGPIPE, SIG_IGN);
    make_directories(host_path(WORK_DIR));
    install_panic_hook();
}

int dispatch(int argc, char** argv, std::span<const Command> commands) {
    if (argc >= 2) {
        const std::string_view word = argv[1];
        for (const Command& command : commands) {
            if (command.word != word) continue;
            const std::vector<std::string> args(argv + 2, argv + argc);
            return command.run(args);
        }
    }
    std::fputs(std::string(USAGE).c_str(), stderr);
    return 0;
}

}  // namespace kelpd
