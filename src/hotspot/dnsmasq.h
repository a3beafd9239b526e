// DHCP for phones on the hotspot: dnsmasq on the hotspot interface, DHCP only, with
// neither a default router nor DNS servers handed out.
#pragma once

namespace kelpd::hotspot {

// Starts dnsmasq unless the pid in dnsmasq.pid names a live dnsmasq. Does not wait for
// dnsmasq nor check that it started; its own messages go to dnsmasq.log.
void ensure_dnsmasq();

// --- exposed for tests ---

// The pid file names a live process whose program (first argument) ends in "dnsmasq".
bool dnsmasq_running();

}  // namespace kelpd::hotspot
