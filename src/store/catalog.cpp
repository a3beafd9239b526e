#include "store/catalog.h"

#include <openssl/sha.h>

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/escape.h"
#include "core/strcat.h"
#include "core/text.h"
#include "upgrade/store_messages.h"

namespace kelpd::store {

namespace {

std::string sha256_hex(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out.push_back(HEX[b >> 4]);
        out.push_back(HEX[b & 15]);
    }
    return out;
}

std::int64_t to_int(const std::optional<std::string>& text) {
    std::int64_t value = 0;
    if (text) std::from_chars(text->data(), text->data() + text->size(), value);
    return value;
}

Result<> record_change(Database& db, std::int64_t now, const std::string& what) {
    auto done = db.query(
        "INSERT INTO changes (id, at, what) SELECT COALESCE(MAX(id), 0) + 1, CAST(?1 AS BIGINT), "
        "CAST(?2 AS TEXT)"
        " FROM changes",
        {now, what});
    if (!done) return std::unexpected(done.error());
    return {};
}

// A change: `apply` does the work and returns the operator's line, which is also what
// the changes table keeps.
template <class F>
Result<std::string> change(Database& db, std::int64_t now, F&& apply) {
    return in_transaction(db, [&]() -> Result<std::string> {
        auto line = apply();
        if (!line) return line;
        if (auto kept = record_change(db, now, *line); !kept) return std::unexpected(kept.error());
        return line;
    });
}

// The set exists and is not retired.
Result<> check_servable(Database& db, std::string_view name) {
    if (auto ok = check_set_name(name); !ok) return ok;
    auto retired = db.query("SELECT retired_at FROM sets WHERE name = ?1", {std::string(name)});
    if (!retired) return std::unexpected(retired.error());
    if (retired->empty()) return std::unexpected(core::str_cat("no set named ", name));
    if (retired->front().front())
        return std::unexpected(core::str_cat("set ", name, " is retired"));
    return {};
}

Result<> run(Database& db, std::string_view sql, const std::vector<Value>& params) {
    auto done = db.query(sql, params);
    if (!done) return std::unexpected(done.error());
    return {};
}

struct RolloutRow {
    std::optional<std::string> default_set, previous_default, staged_set;
    int staged_percent = 0;
};

Result<RolloutRow> read_rollout(Database& db) {
    auto rows = db.query(
        "SELECT default_set, previous_default, staged_set, staged_percent FROM rollout"
        " WHERE id = 1");
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return std::unexpected("database: the rollout row is missing");
    const Row& r = rows->front();
    return RolloutRow{r[0], r[1], r[2], static_cast<int>(to_int(r[3]))};
}

}  // namespace

Result<> check_set_name(std::string_view name) {
    constexpr std::string_view ALLOWED =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-";
    const bool ok = !name.empty() && name.size() <= 64 &&
                    name.find_first_not_of(ALLOWED) == std::string_view::npos &&
                    ALLOWED.substr(0, 62).find(name.front()) != std::string_view::npos;
    if (!ok) {
        return std::unexpected(core::str_cat("bad set name \"", core::escaped(name),
                                             "\": 1 to 64 of A-Z a-z 0-9 . _ -, starting with a "
                                             "letter or digit"));
    }
    return {};
}

Result<> check_unit(std::string_view unit) {
    if (unit.empty()) return std::unexpected("empty unit identifier");
    if (unit.size() > UNIT_MAX_BYTES) {
        return std::unexpected(
            core::str_cat("unit identifier longer than ", UNIT_MAX_BYTES, " bytes"));
    }
    if (!core::valid_utf8(unit)) return std::unexpected("unit identifier is not UTF-8");
    // No unit's serial number or MAC address holds one, and PostgreSQL's text cannot hold
    // a NUL.
    if (core::has_control_char(unit))
        return std::unexpected("unit identifier holds a control character");
    return {};
}

Result<std::string> reply_for(const upgrade::PatchSet& set) {
    for (const auto& [name, text] : set) {
        if (!core::valid_utf8(name) || !core::valid_utf8(text)) {
            return std::unexpected(core::str_cat(core::escaped(name), " is not UTF-8 text"));
        }
    }
    nlohmann::json patches = nlohmann::json::object();
    for (const auto& [name, text] : set) patches[name] = text;
    std::string reply = nlohmann::json{{"patches", patches}}.dump();
    // What the unit does with the reply, on the very bytes it will get.
    auto read = upgrade::read_store_reply(reply);
    if (!read) return std::unexpected(core::str_cat("bad response: ", read.error()));
    if (auto checked = upgrade::check_patch_set(*read); !checked)
        return std::unexpected(checked.error());
    return reply;
}

Result<std::string> publish_set(Database& db, std::string_view name, const upgrade::PatchSet& set,
                                std::int64_t now) {
    if (auto ok = check_set_name(name); !ok) return std::unexpected(ok.error());
    auto reply = reply_for(set);
    if (!reply) return std::unexpected(reply.error());
    const std::string digest = sha256_hex(*reply);
    return change(db, now, [&]() -> Result<std::string> {
        auto existing =
            query_value(db, "SELECT digest FROM sets WHERE name = ?1", {std::string(name)});
        if (!existing) return std::unexpected(existing.error());
        if (*existing) {
            return std::unexpected(core::str_cat("set ", name,
                                                 " is already published (sets never "
                                                 "change; publish under a new name)"));
        }
        if (auto done = run(db,
                            "INSERT INTO sets (name, published_at, digest, reply) VALUES (?1, "
                            "?2, ?3, ?4)",
                            {std::string(name), now, digest, *reply});
            !done) {
            return std::unexpected(done.error());
        }
        return core::str_cat("published ", name, " sha256 ", digest);
    });
}

Result<std::string> assign_unit(Database& db, std::string_view unit, std::string_view name,
                                std::int64_t now) {
    if (auto ok = check_unit(unit); !ok) return std::unexpected(ok.error());
    return change(db, now, [&]() -> Result<std::string> {
        if (auto ok = check_servable(db, name); !ok) return std::unexpected(ok.error());
        if (auto done = run(db,
                            "INSERT INTO assignments (unit, set_name) VALUES (?1, ?2) ON CONFLICT "
                            "(unit) DO UPDATE SET set_name = excluded.set_name",
                            {std::string(unit), std::string(name)});
            !done) {
            return std::unexpected(done.error());
        }
        return core::str_cat("assigned ", name, " to unit \"", core::escaped(unit), "\"");
    });
}

Result<std::string> unassign_unit(Database& db, std::string_view unit, std::int64_t now) {
    return change(db, now, [&]() -> Result<std::string> {
        auto gone = db.query("DELETE FROM assignments WHERE unit = ?1 RETURNING set_name",
                             {std::string(unit)});
        if (!gone) return std::unexpected(gone.error());
        if (gone->empty())
            return std::unexpected(
                core::str_cat("unit \"", core::escaped(unit), "\" has no set of its own"));
        return core::str_cat("unit \"", core::escaped(unit), "\" no longer has ",
                             *gone->front().front(), " of its own");
    });
}

Result<std::string> make_default(Database& db, std::string_view name, std::int64_t now) {
    return change(db, now, [&]() -> Result<std::string> {
        if (auto ok = check_servable(db, name); !ok) return std::unexpected(ok.error());
        auto rollout = read_rollout(db);
        if (!rollout) return std::unexpected(rollout.error());
        if (rollout->default_set == name)
            return std::unexpected(core::str_cat(name, " is already the default"));
        const Value previous = rollout->default_set ? Value(*rollout->default_set) : Value(nullptr);
        const bool was_staged = rollout->staged_set == name;
        if (auto done =
                run(db,
                    "UPDATE rollout SET previous_default = ?1, default_set = ?2,"
                    " staged_set = CASE WHEN staged_set = ?2 THEN NULL ELSE staged_set END,"
                    " staged_percent = CASE WHEN staged_set = ?2 THEN 0 ELSE staged_percent "
                    "END WHERE id = 1",
                    {previous, std::string(name)});
            !done) {
            return std::unexpected(done.error());
        }
        return core::str_cat(
            name, " is the default", was_staged ? " (its staging ends)" : "",
            rollout->default_set ? core::str_cat(", replacing ", *rollout->default_set) : "");
    });
}

Result<std::string> stage_set(Database& db, std::string_view name, int percent, std::int64_t now) {
    if (percent < 0 || percent > 100) return std::unexpected("the share is 0 to 100 percent");
    return change(db, now, [&]() -> Result<std::string> {
        if (auto ok = check_servable(db, name); !ok) return std::unexpected(ok.error());
        auto rollout = read_rollout(db);
        if (!rollout) return std::unexpected(rollout.error());
        if (rollout->default_set == name) {
            return std::unexpected(
                core::str_cat(name, " is the default already: every unit has it"));
        }
        if (auto done =
                run(db, "UPDATE rollout SET staged_set = ?1, staged_percent = ?2 WHERE id = 1",
                    {std::string(name), std::int64_t{percent}});
            !done) {
            return std::unexpected(done.error());
        }
        const bool replaced = rollout->staged_set && rollout->staged_set != name;
        return core::str_cat(
            "staged ", name, " to ", percent, "% of units",
            replaced ? core::str_cat(", replacing the staging of ", *rollout->staged_set) : "");
    });
}

Result<std::string> stop_staging(Database& db, std::int64_t now) {
    return change(db, now, [&]() -> Result<std::string> {
        auto rollout = read_rollout(db);
        if (!rollout) return std::unexpected(rollout.error());
        if (!rollout->staged_set) return std::unexpected("no set is staged");
        if (auto done = run(
                db, "UPDATE rollout SET staged_set = NULL, staged_percent = 0 WHERE id = 1", {});
            !done) {
            return std::unexpected(done.error());
        }
        return core::str_cat("stopped staging ", *rollout->staged_set, " at ",
                             rollout->staged_percent, "%; its units get the default again");
    });
}

Result<std::string> roll_back(Database& db, std::int64_t now) {
    return change(db, now, [&]() -> Result<std::string> {
        auto rollout = read_rollout(db);
        if (!rollout) return std::unexpected(rollout.error());
        if (!rollout->previous_default)
            return std::unexpected("no set before the default to roll back to");
        if (auto ok = check_servable(db, *rollout->previous_default); !ok) {
            return std::unexpected(ok.error());
        }
        if (auto done = run(db,
                            "UPDATE rollout SET default_set = previous_default, previous_default = "
                            "NULL, staged_set = NULL, staged_percent = 0 WHERE id = 1",
                            {});
            !done) {
            return std::unexpected(done.error());
        }
        return core::str_cat(
            "rolled back to ", *rollout->previous_default,
            rollout->default_set ? core::str_cat(" from ", *rollout->default_set) : "",
            rollout->staged_set ? core::str_cat("; staging of ", *rollout->staged_set, " stopped")
                                : "");
    });
}

Result<std::string> retire_set(Database& db, std::string_view name, std::int64_t now) {
    return change(db, now, [&]() -> Result<std::string> {
        if (auto ok = check_servable(db, name); !ok) return std::unexpected(ok.error());
        if (auto done = run(db, "UPDATE sets SET retired_at = ?2 WHERE name = ?1",
                            {std::string(name), now});
            !done) {
            return std::unexpected(done.error());
        }
        return core::str_cat("retired ", name, "; it is served to no unit from now on");
    });
}

bool asking_every_minute(const UnitRow& unit, std::int64_t now) {
    return unit.quick_asks >= QUICK_ASKS_SHOWN && now - unit.last_seen <= QUICK_ASK_SECS;
}

Result<std::int64_t> forget_units_beyond(Database& db, std::int64_t kept, std::int64_t batch) {
    const auto units = [&]() -> Result<std::int64_t> {
        auto count = query_value(db, "SELECT COUNT(*) FROM units");
        if (!count) return std::unexpected(count.error());
        return to_int(*count);
    };
    // Counted first: the sort below reads the whole table, and it is rarely needed.
    const auto before = units();
    if (!before) return before;
    if (*before <= kept) return 0;
    auto last_kept = query_value(
        db, "SELECT last_seen FROM units ORDER BY last_seen DESC LIMIT 1 OFFSET ?1", {kept - 1});
    if (!last_kept) return std::unexpected(last_kept.error());
    const std::int64_t oldest = to_int(*last_kept);
    // In batches, each a statement of its own: none holds the write lock, or runs into
    // PostgreSQL's statement time limit, for long.
    for (;;) {
        if (auto done = run(db,
                            "DELETE FROM units WHERE unit IN"
                            " (SELECT unit FROM units WHERE last_seen < ?1 LIMIT ?2)",
                            {oldest, batch});
            !done) {
            return std::unexpected(done.error());
        }
        auto more = query_value(db, "SELECT 1 FROM units WHERE last_seen < ?1 LIMIT 1", {oldest});
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
    }
    const auto after = units();
    if (!after) return after;
    return *before - *after;
}

Result<std::vector<UnitRow>> list_units(Database& db, std::optional<std::int64_t> failing_at,
                                        std::int64_t limit) {
    auto rows = db.query(
        "SELECT unit, first_seen, last_seen, asks, quick_asks, last_set, last_reason FROM units"
        " WHERE quick_asks >= ?1 AND last_seen >= ?2 ORDER BY last_seen DESC, unit LIMIT ?3",
        {failing_at ? QUICK_ASKS_SHOWN : std::int64_t{0},
         failing_at ? *failing_at - QUICK_ASK_SECS : std::numeric_limits<std::int64_t>::min(),
         limit});
    if (!rows) return std::unexpected(rows.error());
    std::vector<UnitRow> out;
    for (const Row& r : *rows) {
        out.push_back({r[0].value_or(""), to_int(r[1]), to_int(r[2]), to_int(r[3]), to_int(r[4]),
                       r[5], r[6].value_or("")});
    }
    return out;
}

Result<std::vector<SetRow>> list_sets(Database& db) {
    auto rows = db.query(
        "SELECT s.name, s.published_at, s.digest, s.retired_at,"
        " CASE WHEN r.default_set = s.name THEN 'default'"
        " WHEN r.staged_set = s.name THEN 'staged ' || r.staged_percent || '%'"
        " WHEN r.previous_default = s.name THEN 'previous' ELSE '' END,"
        " COALESCE(a.n, 0), COALESCE(u.n, 0)"
        " FROM sets s CROSS JOIN rollout r"
        // One pass over the units for all sets: a fleet's units table is large.
        " LEFT JOIN (SELECT set_name, COUNT(*) AS n FROM assignments GROUP BY set_name) a"
        "   ON a.set_name = s.name"
        " LEFT JOIN (SELECT last_set, COUNT(*) AS n FROM units GROUP BY last_set) u"
        "   ON u.last_set = s.name"
        " WHERE r.id = 1 ORDER BY s.published_at DESC, s.name");
    if (!rows) return std::unexpected(rows.error());
    std::vector<SetRow> out;
    for (const Row& r : *rows) {
        out.push_back({r[0].value_or(""), to_int(r[1]), r[2].value_or(""), r[3].has_value(),
                       r[4].value_or(""), to_int(r[5]), to_int(r[6])});
    }
    return out;
}

Result<std::vector<ChangeRow>> list_changes(Database& db, std::int64_t limit) {
    auto rows = db.query("SELECT at, what FROM changes ORDER BY id DESC LIMIT ?1", {limit});
    if (!rows) return std::unexpected(rows.error());
    std::vector<ChangeRow> out;
    for (const Row& r : *rows) out.push_back({to_int(r[0]), r[1].value_or("")});
    return out;
}

}  // namespace kelpd::store
