// DHCP for phones on the hotspot: dnsmasq on the hotspot interface, DHCP only, with
// neither a default router nor DNS servers handed out.
#pragma once

namespace kelpd::hotspot {

// Starts dnsmasq unless the pid in dnsmasq.pid names a running dnsmasq (hotspot/processes.h). Does
// not wait for dnsmasq nor check that it started; its own messages go to dnsmasq.log.
void ensure_dnsmasq();

}  // namespace kelpd::hotspot
