#include "androidauto/aa_kill.h"

#include "core/constants.h"
#include "core/host_paths.h"
#include "core/settings.h"
#include "core/shell_runner.h"
#include "core/strcat.h"

namespace kelpd::androidauto {

void kill_aa(TriggerGate& gate) {
    const std::string package = core::aa_package();
    core::run_quiet(core::str_cat("for p in $(", core::host_path(core::BUSYBOX), " pidof ", package,
                                  ' ', package, ":logoutprocess); do kill -9 $p; done"));
    gate.reset();
}

}  // namespace kelpd::androidauto
