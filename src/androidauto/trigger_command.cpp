#include "androidauto/trigger_command.h"

#include "core/settings.h"
#include "core/shell_runner.h"
#include "core/strcat.h"

namespace kelpd::androidauto {

std::string trigger_command() {
    const std::string package = core::aa_package();
    return core::str_cat(core::start_service_word(), " -n ", package, "/.AndroidAutoService -a ",
                         package, ".ui.", core::action_suffix());
}

void trigger_tcp_mode() { core::run_logged(trigger_command()); }

}  // namespace kelpd::androidauto
