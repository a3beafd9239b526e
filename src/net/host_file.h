// The last resort of a lookup on a static binary without the C library's resolver: the
// host files that Android's own resolver reads first.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kelpd::net {

// Addresses (IPv4 and IPv6) that the lines of `text` give to `host`, compared without
// regard to case, in file order: "ADDRESS NAME [ALIAS...]", '#' starts a comment.
std::vector<boost::asio::ip::address> host_file_addresses(std::string_view text,
                                                          std::string_view host);

// host_file_addresses of /system/etc/hosts, then of /etc/hosts (through host_path), each
// read up to 16 MiB; a missing or unreadable file gives nothing. Logs nothing.
std::vector<boost::asio::ip::address> hosts_lookup(std::string_view host);

}  // namespace kelpd::net
