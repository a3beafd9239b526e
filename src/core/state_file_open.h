// Opening state files in WORK_DIR. The folder lies where other programs can plant names,
// so a file is opened without following a symbolic link and without blocking (a FIFO
// would stop the thread), and it is used only when it is a regular file. Logs nothing.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "core/state_file_error.h"
#include "core/unique_fd.h"

namespace kelpd::core {

// open(2) of `path` with O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC added to `flags`, then
// fstat: anything but a regular file is refused. O_TRUNC is applied only after that
// check, so nothing else is ever truncated.
std::expected<UniqueFd, Error> open_state_file(const std::string& path, int flags,
                                               unsigned mode = 0666);

// As open_state_file, with `path` relative to the open folder `dir_fd` (or AT_FDCWD), for
// scans that walk a folder without resolving its whole path for each file.
std::expected<UniqueFd, Error> open_state_file_at(int dir_fd, const char* path, int flags,
                                                  unsigned mode = 0666);

// The whole file, refused when it holds more than `max_bytes`.
std::expected<std::string, Error> read_state_fd(int fd, std::size_t max_bytes);

// WORK_DIR itself was refused: nothing in it is touched (EACCES, the folder's refusal as
// the reason).
Error work_dir_refused();

}  // namespace kelpd::core
