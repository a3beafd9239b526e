// Every absolute path the program builds goes through here, so that the whole head unit
// can be relocated under KELPD_ROOT (the simulated head unit); unset on a real unit.
#pragma once

#include <string>
#include <string_view>

namespace kelpd::core {

// `absolute` must start with '/'. Returns it unchanged when KELPD_ROOT is unset or empty.
std::string host_path(std::string_view absolute);

// host_path("{WORK_DIR}/{name}").
std::string work_path(std::string_view name);

}  // namespace kelpd::core
