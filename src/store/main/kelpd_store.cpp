// kelpd-store: the patch store a fleet's units ask for their patch sets.
#include <csignal>
#include <string_view>
#include <vector>

#include "store/command_line.h"

int main(int argc, char** argv) {
    // A client that goes away mid-reply must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    return kelpd::store::run_command_line(args);
}
