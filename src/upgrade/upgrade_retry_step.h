// One round of the daemon's upgrade retry: wait a minute, counted from the end of the
// previous round (and so of its run), then run an upgrade if the patch state asks for one.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "core/clock.h"
#include "upgrade/patch_state.h"
#include "upgrade/upgrade_run.h"

namespace kelpd::upgrade {

inline constexpr std::chrono::milliseconds UPGRADE_RETRY_INTERVAL{60'000};

// What a round looks at and does; tests line up their own answers.
struct UpgradeRetryHooks {
    std::function<bool()> wanted = upgrade_wanted;
    std::function<std::expected<void, std::string>()> run = [] { return run_upgrade(); };
};

// A failed run is logged as "upgrade not applied yet: {}"; a good one logs nothing here.
void upgrade_retry_step(const core::Clock& clock = {}, const UpgradeRetryHooks& hooks = {});

}  // namespace kelpd::upgrade
