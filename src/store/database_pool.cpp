#include "store/database_pool.h"

#include "store/open_database.h"

namespace kelpd::store {

Result<std::unique_ptr<Database>> DatabasePool::take() {
    {
        std::lock_guard guard(lock_);
        if (!idle_.empty()) {
            auto db = std::move(idle_.back());
            idle_.pop_back();
            return db;
        }
    }
    // The schema was brought up to date when the server started; a request never migrates.
    return open_database(target_, false);
}

void DatabasePool::give_back(std::unique_ptr<Database> db) {
    std::lock_guard guard(lock_);
    idle_.push_back(std::move(db));
}

}  // namespace kelpd::store
