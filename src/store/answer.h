// What the store answers a unit that asks: the set chosen for it, read in one statement so
// that no change lands half-way through a request, and the record of what it was served.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "store/choice.h"
#include "store/database.h"

namespace kelpd::store {

// Reply bodies by set name. Sets never change once published, so a body read once stays
// right for every instance; only what is asked often is kept.
class ReplyCache {
  public:
    std::optional<std::string> find(const std::string& name);
    void keep(const std::string& name, const std::string& reply);

  private:
    static constexpr std::size_t MAX_SETS = 16;
    std::mutex lock_;
    std::map<std::string, std::string, std::less<>> replies_;
};

struct Answer {
    std::optional<Choice> choice;  // empty: no set for this unit
    std::string reply;             // the set's body, when there is one
};

Result<Answer> answer_unit(Database& db, ReplyCache& cache, std::string_view unit,
                           std::int64_t now);

}  // namespace kelpd::store
