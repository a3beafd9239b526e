// Files of WORK_DIR that a started program writes itself (a pid file, a log, a
// redirection target): the program opens the name as it finds it, following a link and
// writing into whatever it names, as root. So before such a start the name must be our
// own regular file or absent.
#pragma once

#include <string>

namespace kelpd::core {

// Removes a symbolic link, special file, or a second name of another file at `path`, our name in
// our folder, and logs the removal: "{path} was {what}; removed before a program writes it". A
// folder there is left: nothing is written through it.
void clear_for_program(const std::string& path);

}  // namespace kelpd::core
