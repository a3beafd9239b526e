// Whether a phone is attached over USB, in which case Android Auto runs over the cable
// and the wireless path steps aside.
#pragma once

#include <cstdint>
#include <string_view>

namespace kelpd::androidauto {

// Any device with this vendor id counts as a phone; products and classes are not looked at.
inline constexpr std::string_view PHONE_VENDOR_ID = "18d1";

// Some entry of /sys/bus/usb/devices has an "idVendor" file holding PHONE_VENDOR_ID
// (white space around it ignored, case significant). Polled every 150 ms, so the folder
// is listed on every call but an entry's idVendor is read only while the entry is new:
// the kernel keeps it for as long as the entry lives. An entry is known by its name and
// inode; one that is gone from a listing is forgotten. An idVendor that is not a regular
// file is passed over, without waiting on it. Safe to call from any thread.
bool aa_wired();

// How many calls of aa_wired, from any thread, have found a phone so far. The USB watch
// compares it between its polls: a phone that a session found on USB in between was
// there, even when it was gone again before the watch looked.
std::uint64_t usb_phone_sightings();

// The text of an idVendor file names PHONE_VENDOR_ID.
bool is_phone_vendor(std::string_view id_vendor);

}  // namespace kelpd::androidauto
