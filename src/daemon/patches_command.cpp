#include "daemon/patches_command.h"

#include <cstdio>

#include "core/strcat.h"
#include "upgrade/upgrade_run.h"

namespace kelpd::daemon {

int patches_command() {
    const auto run = upgrade::run_upgrade();
    if (!run) {
        std::fputs(core::str_cat("UPGRADE_FAILED: ", run.error(), "\n").c_str(), stderr);
        return 1;
    }
    std::fputs("UPGRADE_OK\n", stdout);
    return 0;
}

}  // namespace kelpd::daemon
