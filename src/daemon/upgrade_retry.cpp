#include "daemon/upgrade_retry.h"

#include "upgrade/upgrade_retry_step.h"

namespace kelpd::daemon {

void upgrade_retry(const core::Clock& clock) {
    while (true) upgrade::upgrade_retry_step(clock);
}

}  // namespace kelpd::daemon
