// How the store knows this head unit: the serial number property (ro.serialno), which
// the unit keeps for life and which survives a factory reset, or, where it is unset, the
// radio's MAC address, fixed in its hardware. The empty text when neither can be read.
#pragma once

#include <string>

namespace kelpd::upgrade {

std::string unit_identifier();

}  // namespace kelpd::upgrade
