// The operator's changes to what units are served, and what the operator reads back.
// Every change is one transaction under the write lock and writes its own line to the
// changes table; a set, once published, never changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.h"
#include "upgrade/patch_set.h"

namespace kelpd::store {

// Set names: 1 to 64 of A-Z a-z 0-9 . _ -, starting with a letter or digit.
Result<> check_set_name(std::string_view name);
// Unit identifiers as the server takes them: UTF-8 without ASCII control characters, 1 to
// UNIT_MAX_BYTES bytes.
inline constexpr std::size_t UNIT_MAX_BYTES = 256;
Result<> check_unit(std::string_view unit);

// The reply body a unit gets for `set` ({"patches": {...}}, compact), once the set passes
// what the unit itself checks, on the reply as the unit would read it.
Result<std::string> reply_for(const upgrade::PatchSet& set);

// Each returns the line that tells the operator what was done.
Result<std::string> publish_set(Database& db, std::string_view name, const upgrade::PatchSet& set,
                                std::int64_t now);
Result<std::string> assign_unit(Database& db, std::string_view unit, std::string_view name,
                                std::int64_t now);
Result<std::string> unassign_unit(Database& db, std::string_view unit, std::int64_t now);
Result<std::string> make_default(Database& db, std::string_view name, std::int64_t now);
Result<std::string> stage_set(Database& db, std::string_view name, int percent, std::int64_t now);
Result<std::string> stop_staging(Database& db, std::int64_t now);
Result<std::string> roll_back(Database& db, std::int64_t now);
Result<std::string> retire_set(Database& db, std::string_view name, std::int64_t now);

struct UnitRow {
    std::string unit;
    std::int64_t first_seen = 0;
    std::int64_t last_seen = 0;
    std::int64_t asks = 0;
    std::int64_t quick_asks = 0;
    std::optional<std::string> last_set;
    std::string last_reason;
};

struct SetRow {
    std::string name;
    std::int64_t published_at = 0;
    std::string digest;
    bool retired = false;
    std::string role;  // "default", "staged 10%", "previous", or empty
    std::int64_t assigned = 0;
    std::int64_t serving = 0;  // units whose last answer was this set
};

struct ChangeRow {
    std::int64_t at = 0;
    std::string what;
};

// Units by last time seen, newest first; with `failing_at` (now), only those asking every
// minute.
Result<std::vector<UnitRow>> list_units(Database& db,
                                        std::optional<std::int64_t> failing_at = std::nullopt,
                                        std::int64_t limit = 1'000'000);
Result<std::vector<SetRow>> list_sets(Database& db);
Result<std::vector<ChangeRow>> list_changes(Database& db, std::int64_t limit);

// A unit whose runs keep failing asks every minute; this many asks in a row, each within
// QUICK_ASK_SECS of the one before, make it show as such.
inline constexpr std::int64_t QUICK_ASK_SECS = 120;
inline constexpr std::int64_t QUICK_ASKS_SHOWN = 3;

// Still asking every minute at `now`: once a run succeeds the unit stops asking.
bool asking_every_minute(const UnitRow& unit, std::int64_t now);

// Anyone who reaches the endpoint can make up unit identifiers, each a row: the server keeps
// the `kept` units seen last (and those seen in the same second as the last of them) and
// forgets the others. Returns how many it forgot.
// They go `batch` rows to a statement.
inline constexpr std::int64_t UNITS_KEPT = 1'000'000;
inline constexpr std::int64_t UNITS_FORGOTTEN_AT_ONCE = 20'000;
Result<std::int64_t> forget_units_beyond(Database& db, std::int64_t kept,
                                         std::int64_t batch = UNITS_FORGOTTEN_AT_ONCE);

}  // namespace kelpd::store
