// Which engine holds the store's database, chosen by how its target is written.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "store/database.h"

namespace kelpd::store {

// A PostgreSQL connection string ("postgresql://...", "postgres://..." or key=value
// words) opens PostgreSQL; anything else is the path of a SQLite file, created when
// missing. `durable` makes every commit reach the disk before it returns (the operator's
// changes); without it a served answer's record may be lost in a power cut, never torn.
Result<std::unique_ptr<Database>> open_database(const std::string& target, bool durable);

bool is_postgres_target(std::string_view target);

}  // namespace kelpd::store
