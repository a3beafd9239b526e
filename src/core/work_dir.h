// The working folder itself. It is made at start-up, and made again when a write finds it
// gone (deleted by a script or a user while the daemon runs).
#pragma once

#include <string>

namespace kelpd {

// Creates WORK_DIR with any missing parent folders, permission bits 0777 (the umask
// applies). Failures are ignored: the writes that need it fail one by one.
void make_work_dir();

// `path` names a file directly in WORK_DIR.
bool in_work_dir(const std::string& path);

}  // namespace kelpd
