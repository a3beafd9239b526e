// The one command that switches the head unit's Android Auto into TCP mode: sent while
// idle it makes Android Auto listen on AA_PORT, sent while a phone is connected it ends
// that connection.
#pragma once

#include <string>

namespace kelpd::androidauto {

// "{start-service word} -n {package}/.AndroidAutoService -a {package}.ui.{suffix}".
std::string trigger_command();

// Runs the trigger command through run_logged; its outcome shows only in that line.
void trigger_tcp_mode();

}  // namespace kelpd::androidauto
