// The fatal-error hook: unexpected internal failures become one "PANIC: ..." log line.
#pragma once

#include <exception>
#include <string_view>

namespace kelpd::core {

// Logs "PANIC: {where}: {what}".
void log_panic(std::string_view where, std::string_view what);

// Logs the exception currently being handled (call inside a catch block). Never throws:
// when the line itself cannot be made (out of memory) it is lost, so that a failing
// thread still ends alone instead of taking the process down through std::terminate.
void log_current_exception(std::string_view where) noexcept;

// Routes std::terminate through the hook; the process then exits with status 1.
void install_panic_hook();

}  // namespace kelpd::core
