// The name servers asked for a host: the head unit's properties net.dns1 and net.dns2
// first, then two public resolvers, each once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/dns_message.h"

namespace kelpd::net {

// The server list from the properties' outputs (in property order, nothing for a tool
// that could not run): dotted-quad IPv4 texts of at most 15 characters, trimmed, other
// than 0.0.0.0, then 1.1.1.1 and 8.8.8.8, without repeats.
std::vector<Ipv4> server_list(const std::vector<std::optional<std::string>>& outputs);

// server_list of net.dns1 and net.dns2 as they are now.
std::vector<Ipv4> current_servers();

// A strict dotted quad: four decimals 0-255 without signs or blanks.
std::optional<Ipv4> parse_ipv4(std::string_view text);

}  // namespace kelpd::net
