// DHCP for phones on the hotspot: dnsmasq on the hotspot interface, DHCP only, with
// neither a default router nor DNS servers handed out.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelpd {

// Starts dnsmasq unless the pid in dnsmasq.pid names a live dnsmasq. Does not wait for
// dnsmasq nor check that it started; its own messages go to dnsmasq.log.
void ensure_dnsmasq();

// --- exposed for tests ---

// The pid file names a live process whose program (first argument) ends in "dnsmasq".
bool dnsmasq_running();

// An unsigned 32-bit decimal: digits only after an optional '+', no overflow.
std::optional<std::uint32_t> parse_pid(std::string_view text);

}  // namespace kelpd
