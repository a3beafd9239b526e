// The program's one diagnostic channel: a timestamped line on standard error and in
// kelpd.log, which is rotated to kelpd.log.1 once it grows past 1 MiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelpd::core {

inline constexpr std::uint64_t LOG_ROTATE_BYTES = 1'048'576;
// A longer message is cut, so that one line can never flush the history out.
inline constexpr std::size_t LOG_MESSAGE_MAX_BYTES = 16384;

// Lines that a thread logs for an outside peer pass that peer's gate first (a budget), so
// that no peer can flush the history out, however many lines it causes.
class LineGate {
  public:
    virtual ~LineGate() = default;
    // Whether the next line may be logged; a line kept out is the gate's to count.
    virtual bool pass() = 0;
};

// The calling thread's gate from now on (nullptr: none); returns the one it had.
LineGate* set_thread_line_gate(LineGate* gate);

// Never fails and never waits for anything but its own lock and the file: standard
// error takes the line at once or loses it (counted, and told when it takes lines again).
void log_event(std::string_view message);

// The message as logged: at most LOG_MESSAGE_MAX_BYTES of it (whole characters), then
// " [{} more bytes cut]" when longer.
std::string bounded_message(std::string_view message);

// "YYYY-MM-DD HH:MM:SSZ {message}\n" for `unix_secs` (negative counts as 0).
std::string format_log_line(std::int64_t unix_secs, std::string_view message);

}  // namespace kelpd::core
