#include "androidauto/trigger_command.h"

#include "core/settings.h"
#include "core/shell_runner.h"
#include "core/strcat.h"

namespace kelpd::androidauto {

std::string trigger_command() {
    const std::string package = aa_package();
    return str_cat(start_service_word(), " -n ", package, "/.AndroidAutoService -a ", package,
                   ".ui.", action_suffix());
}

void trigger_tcp_mode() { run_logged(trigger_command()); }

}  // namespace kelpd::androidauto
