#include "upgrade/upgrade_retry_step.h"

#include "core/event_log.h"
#include "core/strcat.h"

namespace kelpd {

void upgrade_retry_step(const Clock& clock, const UpgradeRetryHooks& hooks) {
    clock.sleep(UPGRADE_RETRY_INTERVAL.count());
    if (!hooks.wanted()) return;
    const auto run = hooks.run();
    if (!run) log_event(cat("upgrade not applied yet: ", run.error()));
}

}  // namespace kelpd
