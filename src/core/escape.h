// The one rule for outside text (a phone's texts, a program's output) in log lines and in
// the text forms: nothing from outside may break a line apart, forge one, or hide what it
// says behind control, format or invisible space characters.
#pragma once

#include <string>
#include <string_view>

namespace kelpd::core {

// False for the code points the rule escapes (see the table in escape.cpp).
bool is_printable(char32_t cp);

// Every character by the rule: \" and \\, tab, line feed and carriage return as \t, \n
// and \r, other non-printable characters as \u{hex}. Invalid UTF-8 is first repaired
// with U+FFFD.
std::string escaped(std::string_view text);

// The text unchanged when it is valid UTF-8 of printable characters only, else escaped().
std::string loggable(std::string_view text);

}  // namespace kelpd::core
