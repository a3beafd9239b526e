// The embedded engine: one SQLite file in WAL mode, shared by the server's threads and the
// operator's commands through SQLite's own file locks.
#pragma once

#include <memory>
#include <string>

#include "store/database.h"

namespace kelpd::store {

Result<std::unique_ptr<Database>> open_sqlite(const std::string& path, bool durable);

}  // namespace kelpd::store
