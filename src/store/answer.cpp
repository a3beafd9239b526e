#include "store/answer.h"

#include "store/catalog.h"

namespace kelpd::store {

std::optional<std::string> ReplyCache::find(const std::string& name) {
    std::lock_guard guard(lock_);
    const auto it = replies_.find(name);
    if (it == replies_.end()) return std::nullopt;
    return it->second;
}

void ReplyCache::keep(const std::string& name, const std::string& reply) {
    std::lock_guard guard(lock_);
    if (replies_.size() >= MAX_SETS) replies_.clear();
    replies_.emplace(name, reply);
}

namespace {

Result<Rollout> read_choices(Database& db, std::string_view unit) {
    auto rows = db.query(
        "SELECT (SELECT a.set_name FROM assignments a JOIN sets s ON s.name = a.set_name"
        "        WHERE a.unit = ?1 AND s.retired_at IS NULL),"
        " (SELECT name FROM sets WHERE name = r.staged_set AND retired_at IS NULL),"
        " r.staged_percent,"
        " (SELECT name FROM sets WHERE name = r.default_set AND retired_at IS NULL)"
        " FROM rollout r WHERE r.id = 1",
        {std::string(unit)});
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return std::unexpected("database: the rollout row is missing");
    const Row& r = rows->front();
    return Rollout{r[0], r[1], r[2] ? std::stoi(*r[2]) : 0, r[3]};
}

Result<std::string> reply_of(Database& db, ReplyCache& cache, const std::string& name) {
    if (auto kept = cache.find(name)) return *kept;
    auto reply = query_value(db, "SELECT reply FROM sets WHERE name = ?1", {name});
    if (!reply) return std::unexpected(reply.error());
    if (!*reply) return std::unexpected("database: a chosen set has no reply");
    cache.keep(name, **reply);
    return **reply;
}

Result<> record_ask(Database& db, std::string_view unit, const std::optional<Choice>& choice,
                    std::int64_t now) {
    const Value set = choice ? Value(choice->set) : Value(nullptr);
    const std::string reason(choice ? reason_name(choice->reason) : "none");
    auto done = db.query(
        "INSERT INTO units (unit, first_seen, last_seen, asks, quick_asks, last_set, last_reason)"
        " VALUES (?1, ?2, ?2, 1, 0, ?3, ?4) ON CONFLICT (unit) DO UPDATE SET"
        " last_seen = excluded.last_seen, asks = units.asks + 1,"
        " quick_asks = CASE WHEN excluded.last_seen - units.last_seen <= ?5"
        "                   THEN units.quick_asks + 1 ELSE 0 END,"
        " last_set = excluded.last_set, last_reason = excluded.last_reason",
        {std::string(unit), now, set, reason, QUICK_ASK_SECS});
    if (!done) return std::unexpected(done.error());
    return {};
}

}  // namespace

Result<Answer> answer_unit(Database& db, ReplyCache& cache, std::string_view unit,
                           std::int64_t now) {
    auto rollout = read_choices(db, unit);
    if (!rollout) return std::unexpected(rollout.error());
    Answer answer{choose_set(*rollout, unit), ""};
    if (answer.choice) {
        auto reply = reply_of(db, cache, answer.choice->set);
        if (!reply) return std::unexpected(reply.error());
        answer.reply = std::move(*reply);
    }
    // An answer is given only once it is on record.
    if (auto kept = record_ask(db, unit, answer.choice, now); !kept) {
        return std::unexpected(kept.error());
    }
    return answer;
}

}  // namespace kelpd::store
