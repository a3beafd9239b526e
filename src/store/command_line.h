// kelpd-store's command words: the server and the operator's commands.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelpd::store {

inline constexpr std::string_view DEFAULT_DATABASE = "/var/lib/kelpd-store/store.db";

// argv without the program name; the exit status (0 done, 1 failed, 2 usage).
int run_command_line(std::span<const std::string_view> args);

// Rows as aligned columns, two blanks apart; the first row is the heading.
std::string format_table(const std::vector<std::vector<std::string>>& rows);

}  // namespace kelpd::store
