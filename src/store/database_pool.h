// Database connections for the server's threads: one per request at a time, opened when
// needed and dropped after a failure, so that a restarted database server is picked up
// by the next request.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/database.h"

namespace kelpd::store {

class DatabasePool {
  public:
    explicit DatabasePool(std::string target) : target_(std::move(target)) {}

    // `use(db)` returns a Result; on failure the connection is closed, not kept.
    template <class F>
    auto with(F&& use) -> decltype(use(std::declval<Database&>())) {
        auto db = take();
        if (!db) return std::unexpected(db.error());
        auto result = use(**db);
        if (result) give_back(std::move(*db));
        return result;
    }

  private:
    Result<std::unique_ptr<Database>> take();
    void give_back(std::unique_ptr<Database> db);

    std::string target_;
    std::mutex lock_;
    std::vector<std::unique_ptr<Database>> idle_;
};

}  // namespace kelpd::store
