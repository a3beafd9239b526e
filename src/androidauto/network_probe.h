// Whether the running Android Auto process may open network sockets: Android grants
// that through membership of the inet group, listed on the "Groups:" line of its status.
#pragma once

#include <string_view>

namespace kelpd::androidauto {

inline constexpr std::string_view NETWORK_GROUP = "3003";

enum class NetworkCheck { NOT_RUNNING, GRANTED, MISSING };

// True when some line of a /proc/<pid>/status text starting with "Groups:" lists
// NETWORK_GROUP among the pieces after its label.
bool status_grants_network(std::string_view status);

// Looks at the first /proc entry whose program name (the command line up to its first
// zero byte) is exactly AA_PACKAGE and whose status can be read.
NetworkCheck aa_network_check();

}  // namespace kelpd::androidauto
