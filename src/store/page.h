// The operator's page: units with what they were last served, sets with their roll-out
// state, units whose runs keep failing, and the latest changes. Read-only, plain HTML
// without scripts; every text from outside (unit identifiers above all) is escaped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/catalog.h"
#include "store/store_request.h"

namespace kelpd::store {

struct PageData {
    std::vector<SetRow> sets;
    std::vector<UnitRow> failing;
    std::vector<UnitRow> units;
    std::vector<ChangeRow> changes;
    std::int64_t now = 0;
};

// The most units the page lists (newest first); `units` on the command line lists all.
inline constexpr std::int64_t PAGE_UNITS_MAX = 500;

Result<PageData> read_page_data(Database& db, std::int64_t now);

std::string html_escaped(std::string_view text);
std::string render_page(const PageData& data);

// GET / gives the page; anything else a refusal.
Handled handle_page_request(const StoreHttpRequest& request,
                            const std::function<Result<PageData>()>& read);

// "YYYY-MM-DD HH:MM:SSZ"
std::string utc_time(std::int64_t unix_secs);

}  // namespace kelpd::store
