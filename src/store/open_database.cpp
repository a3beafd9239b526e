#include "store/open_database.h"

#include "store/postgres_database.h"
#include "store/sqlite_database.h"

namespace kelpd::store {

bool is_postgres_target(std::string_view target) {
    if (target.starts_with("postgresql://") || target.starts_with("postgres://")) return true;
    // key=value words ("host=/run/postgresql dbname=kelp"); a file path never starts so
    // unless it is written without a folder, and "./" then tells it apart.
    const auto word_end = target.find_first_not_of("abcdefghijklmnopqrstuvwxyz_");
    return word_end != 0 && word_end != std::string_view::npos && target[word_end] == '=';
}

Result<std::unique_ptr<Database>> open_database(const std::string& target, bool durable) {
    if (is_postgres_target(target)) return open_postgres(target);
    return open_sqlite(target, durable);
}

}  // namespace kelpd::store
