// The head unit's hotspot programs as processes: their pid files in WORK_DIR and what
// busybox's pidof prints. Which pid counts is core's rule (core/processes.h).
#pragma once

namespace kelpd::hotspot {

// A hostapd of WORK_DIR runs, whichever process started it: hostapd.pid names a running
// hostapd.
bool hostapd_running();

// dnsmasq.pid names a running dnsmasq.
bool dnsmasq_running();

// busybox's pidof lists a hostapd, of WORK_DIR or not. Any other answer (busybox missing,
// an applet error) is logged and taken for no hotspot: taking it for one would switch the
// owner's Wi-Fi on at every start.
bool hostapd_listed();

}  // namespace kelpd::hotspot
