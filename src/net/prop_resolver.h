// The name lookup behind every connection of the HTTPS agent (`resolve`). Asks the name
// servers of the head unit's DNS properties (then two public ones) for IPv4 addresses,
// and as a last resort the host files. Keeps no state; may run on several threads.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelpd::net {

inline constexpr std::string_view HOST_NOT_FOUND_TEXT = "host not found";
inline constexpr std::size_t MAX_ADDRESSES = 16;

// `host` as it stands in the URL (an IPv6 literal may keep its brackets); `port` the
// URL's explicit port, else 80 for "http" and 443 for every other scheme. At most 16
// endpoints in order of preference, or HOST_NOT_FOUND_TEXT. Blocks: up to 3 s per receive, 4
// receives per server; no overall limit.
std::expected<std::vector<boost::asio::ip::tcp::endpoint>, std::string> resolve(
    std::string_view scheme, std::string_view host, std::optional<std::uint16_t> port);

}  // namespace kelpd::net
