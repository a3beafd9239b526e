// The patch script's output as it comes: kept whole in patch.log (standard output, then
// standard error, as UTF-8 with invalid sequences replaced and white space at the end
// removed) without holding it in memory, and searched for its first line holding "ERROR"
// on the way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/spawn.h"
#include "core/unique_fd.h"

namespace kelpd::upgrade {

// What patch.log keeps of a run's output, and its spill file of standard error: a script
// that prints without end must not fill the unit's storage.
inline constexpr std::size_t PATCH_LOG_MAX_BYTES = 4 * 1024 * 1024;

// What is kept of the line holding "ERROR" (after its leading white space); a longer one
// is cut there and marked.
inline constexpr std::size_t ERROR_LINE_KEEP = 4096;

// Decodes a stream of bytes that arrive in chunks exactly as the whole would decode: an
// incomplete character at the end of a chunk waits for the next one.
class Utf8Stream {
  public:
    std::string decode(std::string_view bytes);
    // What is still held, decoded (an incomplete character is invalid by now).
    std::string finish();

  private:
    std::string held_;
};

// The first line holding "ERROR", found over a text that arrives in pieces of whole
// characters. Memory: at most ERROR_LINE_KEEP bytes of the line being read.
class ErrorLineFinder {
  public:
    void add(std::string_view text);
    // The line, trimmed at both ends (and cut with a marker when longer than the bound),
    // or nothing when no line held "ERROR".
    std::optional<std::string> finish();

  private:
    void add_to_line(std::string_view part);
    void end_line();

    std::optional<std::string> found_;
    std::string line_;  // from its first non-blank character, at most ERROR_LINE_KEEP bytes
    bool line_cut_ = false;
    bool line_has_error_ = false;
    std::string tail_;  // the line's last bytes, so that "ERROR" split over pieces is seen
};

class ScriptOutput {
  public:
    // patch.log is replaced now; a name there that is not a regular file is left alone
    // (logged) and the output only searched. Past `max_bytes` (of each stream while it is
    // spilled, and of the log) the output is only searched, and a last line of patch.log
    // tells how much was not kept.
    explicit ScriptOutput(const std::string& log_path, std::size_t max_bytes = PATCH_LOG_MAX_BYTES);

    void add(core::ChildOutput from, std::string_view bytes);

    // Appends standard error after standard output, trims the end of patch.log, and
    // returns the first line holding "ERROR" as ErrorLineFinder gives it.
    std::optional<std::string> finish();

  private:
    void write_out(std::string_view text);
    void spill(std::string_view text);

    const std::size_t max_bytes_;
    core::UniqueFd log_;
    core::UniqueFd err_;  // standard error until the end: an unnamed file beside the log
    Utf8Stream out_text_, err_text_;
    ErrorLineFinder finder_;
    ErrorLineFinder past_spill_;  // standard error that did not fit its spill file
    bool log_stopped_ = false;    // at the bound, or a write fell short
    std::size_t logged_ = 0;      // bytes in patch.log
    std::size_t keep_ = 0;        // of them, what is left once white space at the end is removed
    std::size_t spilled_ = 0;     // bytes in the spill file
    std::uint64_t not_kept_ = 0;
};

}  // namespace kelpd::upgrade
