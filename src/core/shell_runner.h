// The one place where the head unit's programs are run: always "/system/bin/sh -c"
// with a fixed PATH, so callers write plain shell text independent of the environment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/spawn.h"

namespace kelpd::core {

inline constexpr std::string_view SHELL = "/system/bin/sh";
inline constexpr std::string_view SHELL_PATH =
    "/sbin:/vendor/bin:/system/sbin:/system/bin:/system/xbin";

struct CommandResult {
    // Exit code 0..255, or -1 when a signal ended the shell or it could not be run.
    std::int32_t status = -1;
    // Standard output then standard error (lossy UTF-8), trimmed at the end only; the
    // system's error text when the shell could not be started.
    std::string output;
    // Bytes past the first OUTPUT_KEEP_BYTES of either stream, read and dropped.
    std::uint64_t output_cut = 0;
    // errno when the shell could not be started, else 0.
    int start_error = 0;
};

// The shell could not be started because this machine ran short of descriptors, memory
// or processes: the command's outcome says nothing about what it asked.
inline bool not_run_for_resources(const CommandResult& r) {
    return local_resource_failure(r.start_error);
}

// Why the shell of `r` could not be started.
inline Error start_failure(const CommandResult& r) { return {r.output, r.start_error}; }

// What is kept of each of a command's two streams: no caller needs more, and a program
// printing without end must not take the daemon's memory.
inline constexpr std::size_t OUTPUT_KEEP_BYTES = 1 << 20;

// Receives a command's output as it comes: each chunk of either stream, in the order read.
using OutputChunk = std::function<void(ChildOutput, std::string_view)>;

// A command that names WORK_DIR by handed_path (core/work_dir.h) is handed the folder as
// its descriptor 3; `also_handed` follow it as 4, 5 and so on. While WORK_DIR is refused,
// such a command is not run: the refusal stands for the system's error.
//
// Runs the command, handing its output to `chunk` as it comes (nothing of it is kept
// here), and waits as run_quiet does. The exit code 0..255 or -1 (a signal ended it), or
// the system's error when the shell could not be started.
std::expected<std::int32_t, Error> run_streamed(std::string_view command, const OutputChunk& chunk,
                                                std::vector<int> also_handed = {});

// Runs the command and waits for the shell to exit and both pipes to close. A command
// that leaves a background process holding its output open keeps the caller waiting.
CommandResult run_quiet(std::string_view command);

// run_quiet, then one log line: "$ {} -> {}: {}" (output line feeds as " | ", outside
// text escaped by the log rule) or "$ {} -> {}". Output past what was kept is counted
// after the status: "$ {} -> {} [{} bytes of output not kept]: {}".
CommandResult run_logged(std::string_view command);

// `word` as one shell word: unchanged when it holds only characters that the shell takes
// literally (letters, digits and _./:@%+=,-), else in single quotes.
std::string shell_quote(std::string_view word);

// What a command's output does to the file it goes to.
enum class FileOutput { APPEND, REPLACE };

// Runs the command with its standard output and error in the file at `path` and waits for
// the shell: its exit code, or -1. The file is opened here as state files are (a planted
// name removed first; no link, no FIFO, no file of another user) and handed to the
// command, never named in a redirection of its own. A refused file is logged and the
// command not run: nothing.
std::optional<std::int32_t> run_into_file(std::string_view command, std::string_view path,
                                          FileOutput how);

// Appends the command's output to `log_path` as run_into_file does and logs
// "$ {} -> {} (output in {})". The command runs even when the file is refused, its output
// dropped.
void run_to_file(std::string_view command, std::string_view log_path);

// Starts the command with its three standard streams on /dev/null and returns at once,
// without waiting for it (core/background_start.h). The system's error when the shell
// could not be started.
std::expected<void, Error> run_in_background(std::string_view command);

}  // namespace kelpd::core
