/*
 * Reads one value through a Database: no row and a NULL both give an empty optional, while a
 * failed query stays an error.
 */
#include "store/database.h"

namespace kelpd::store {

Result<std::optional<std::string>> query_value(Database& db, std::string_view sql,
                                               const std::vector<Value>& params) {
    auto rows = db.query(sql, params);
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty() || rows->front().empty()) return std::optional<std::string>{};
    return rows->front().front();
}

}  // namespace kelpd::store
