#include "core/shell_runner.h"

#include <fcntl.h>

#include <algorithm>

#include "core/background_start.h"
#include "core/escape.h"
#include "core/event_log.h"
#include "core/host_paths.h"
#include "core/program_paths.h"
#include "core/refusal_log.h"
#include "core/spawn.h"
#include "core/state_file.h"
#include "core/strcat.h"
#include "core/text.h"
#include "core/work_dir.h"

namespace kelpd::core {

namespace {

// PATH as the shell's children see it: the fixed search path under the host root.
std::string search_path() {
    std::string path = "PATH=";
    std::string_view dirs = SHELL_PATH;
    while (!dirs.empty()) {
        const std::size_t colon = dirs.find(':');
        if (path.size() > 5) path += ':';
        path += host_path(dirs.substr(0, colon));
        dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
    }
    return path;
}

// The shell's start for `command`, or the refusal that keeps it from WORK_DIR.
std::expected<ChildSpec, Error> shell_for(std::string_view command, std::vector<int> also_handed) {
    ChildSpec request{.program = host_path(SHELL),
                      .args = {"sh", "-c", std::string(command)},
                      .env = {search_path()},
                      .out = ChildStream::PIPE,
                      .err = ChildStream::PIPE};
    if (command.find(HANDED_WORK_DIR) == std::string_view::npos && also_handed.empty()) {
        return request;
    }
    const int folder = work_dir_fd();
    if (folder < 0) return std::unexpected(Error{work_dir_refusal(), EACCES});
    request.handed = {folder};
    request.handed.insert(request.handed.end(), also_handed.begin(), also_handed.end());
    return request;
}

// Runs the command with its standard output and error in `file` and waits for the shell.
std::int32_t run_into(std::string_view command, int file) {
    auto request = shell_for(command, {});
    if (!request) return -1;
    request->output_file = file;
    auto child = Child::start(*request);
    return child ? child->wait() : -1;
}

}  // namespace

std::expected<std::int32_t, Error> run_streamed(std::string_view command, const OutputChunk& chunk,
                                                std::vector<int> also_handed) {
    auto request = shell_for(command, std::move(also_handed));
    if (!request) return std::unexpected(request.error());
    auto child = Child::start(*request);
    if (!child) return std::unexpected(child.error());
    child->read_output(chunk);
    return child->wait();
}

std::expected<void, Error> run_in_background(std::string_view command) {
    auto request = shell_for(command, {});
    if (!request) return std::unexpected(request.error());
    request->out = ChildStream::DEV_NULL;
    request->err = ChildStream::DEV_NULL;
    return start_in_background(*request, "shell");
}

CommandResult run_quiet(std::string_view command) {
    // Each stream keeps its first OUTPUT_KEEP_BYTES; the rest is counted and dropped.
    std::string kept[2];
    std::uint64_t cut = 0;
    const auto status = run_streamed(command, [&](ChildOutput from, std::string_view bytes) {
        std::string& sink = kept[from == ChildOutput::OUT ? 0 : 1];
        const std::size_t room = OUTPUT_KEEP_BYTES - std::min(OUTPUT_KEEP_BYTES, sink.size());
        sink.append(bytes.substr(0, room));
        cut += bytes.size() - std::min(bytes.size(), room);
    });
    if (!status) return {-1, status.error().text, 0, status.error().code};
    std::string joined = utf8_lossy(kept[0]);
    joined += utf8_lossy(kept[1]);
    joined.resize(trim_end(joined).size());
    return {*status, std::move(joined), cut};
}

CommandResult run_logged(std::string_view command) {
    CommandResult result = run_quiet(command);
    const std::string shown = shown_paths(command);
    // Before the output, so that a cut of the line cannot take it away.
    const std::string cut = result.output_cut == 0
                                ? ""
                                : str_cat(" [", result.output_cut, " bytes of output not kept]");
    if (result.output.empty()) {
        log_event(str_cat("$ ", shown, " -> ", result.status, cut));
    } else {
        log_event(str_cat("$ ", shown, " -> ", result.status, cut, ": ",
                          loggable(replace_all(result.output, "\n", " | "))));
    }
    return result;
}

std::optional<std::int32_t> run_into_file(std::string_view command, std::string_view path,
                                          FileOutput how) {
    // A planted name is removed, so that the output goes to a file of ours. One planted
    // again since is left alone.
    const std::string name(path);
    clear_for_program(name);
    const int flags = how == FileOutput::APPEND ? O_APPEND : O_TRUNC;
    auto file = open_state_file(name, O_WRONLY | O_CREAT | flags, 0666);
    if (!file) {
        log_if_refused(name, file.error());
        return std::nullopt;
    }
    return run_into(command, file->get());
}

void run_to_file(std::string_view command, std::string_view log_path) {
    auto status = run_into_file(command, log_path, FileOutput::APPEND);
    if (!status) {
        // The program still runs; only its log is lost. Literal, as in shell text: not a
        // head-unit file.
        const UniqueFd dropped(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        status = run_into(command, dropped.get());
    }
    log_event(str_cat("$ ", shown_paths(command), " -> ", *status, " (output in ", log_path, ")"));
}

}  // namespace kelpd::core

namespace kelpd::core {

std::string shell_quote(std::string_view word) {
    constexpr std::string_view LITERAL =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./:@%+=,-";
    if (!word.empty() && word.find_first_not_of(LITERAL) == std::string_view::npos) {
        return std::string(word);
    }
    return str_cat("'", replace_all(word, "'", "'\\''"), "'");
}

}  // namespace kelpd::core
