// How optional values read from a phone are shown in log lines: None, Some(3),
// Some("text"). Texts are quoted and escaped so that nothing a phone sends can break a
// log line apart or hide what it says (controls, invisible format and space characters).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelpd::setup {

// None, or Some(n) with n in signed decimal.
std::string text_form(std::optional<std::int32_t> number);

// None, or Some("...") with the text escaped as by quoted().
std::string text_form(const std::optional<std::string>& text);

// The text in double quotes: \" and \\ escaped, tab, line feed and carriage return as \t,
// \n and \r, other control and non-printable characters as \u{hex}. Invalid UTF-8 is
// first repaired with U+FFFD.
std::string quoted(std::string_view text);

}  // namespace kelpd::setup
