#include "upgrade/upgrade_retry_step.h"

#include "core/escape.h"
#include "core/event_log.h"
#include "core/strcat.h"

namespace kelpd::upgrade {

void upgrade_retry_step(const core::Clock& clock, const UpgradeRetryHooks& hooks) {
    clock.sleep(UPGRADE_RETRY_INTERVAL);
    if (!hooks.wanted()) return;
    const auto run = hooks.run();
    // The text may quote the store's reply or the patch script's output.
    if (!run)
        core::log_event(core::str_cat("upgrade not applied yet: ", core::loggable(run.error())));
}

}  // namespace kelpd::upgrade
