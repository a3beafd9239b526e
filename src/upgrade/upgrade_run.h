// One upgrade run, from the `patches` command or the daemon's retry: under the run lock,
// and only while the patch state asks for one, fetch the patch set, check it, install it.
#pragma once

#include <expected>
#include <string>

#include "upgrade/store_client.h"

namespace kelpd::upgrade {

// Blocks for the store exchange and the patch script. Every failure but a held lock is
// also recorded as "error: {}" in the patch state.
std::expected<void, std::string> run_upgrade(const StoreAccess& store = shipped_store());

}  // namespace kelpd::upgrade
