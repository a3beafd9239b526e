// The server's log: one line per request on standard error, as a service manager's
// journal takes it, with a UTC time in front for when it goes to a file instead.
#pragma once

#include <string_view>

namespace kelpd::store {

void store_log(std::string_view message);

}  // namespace kelpd::store
