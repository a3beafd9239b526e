// The store's tables, and the migrations that bring any earlier database up to them. Each
// migration runs whole or not at all; a database from a newer store is left untouched.
#pragma once

#include "store/database.h"

namespace kelpd::store {

// The version this program's tables have.
int schema_version();

// Applies every migration the database lacks, under the write lock.
Result<> migrate(Database& db);

}  // namespace kelpd::store
