// Command-line entry: start-up common to every command, then dispatch on the first word.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace kelpd::core {

inline constexpr std::string_view USAGE =
    "usage: kelpd serve | ap-up [SECS] | ap-down | car-off | reconnect | status | patches | "
    "support-open | qr <TEXT>\n";

struct Command {
    std::string_view word;
    // Gets the arguments after the command word; returns the exit status.
    std::function<int(std::span<const std::string> args)> run;
};

// Descriptors 0-2 open, SIGPIPE ignored, WORK_DIR created and opened, fatal-error hook
// installed.
void common_start_up();

// Runs the command whose word equals argv[1] exactly, or prints the usage line and
// returns 0. `commands` is in the order the words are tested.
int dispatch(int argc, char** argv, std::span<const Command> commands);

}  // namespace kelpd::core
