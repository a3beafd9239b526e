// PostgreSQL, for several store instances on one database: what one instance serves the
// others see at once, since no instance keeps state of its own.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "store/database.h"

namespace kelpd::store {

Result<std::unique_ptr<Database>> open_postgres(const std::string& connection);

// The statement with ?N parameters rewritten as PostgreSQL's $N (outside quoted text).
std::string postgres_sql(std::string_view sql);

}  // namespace kelpd::store
