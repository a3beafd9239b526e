#include "core/peer_lines.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "core/strcat.h"

namespace kelpd::core {

namespace {

// A program cannot choose its uid, so a few budgets cover the relay, the launcher and
// whoever else connects; the rest share the last one.
constexpr std::size_t MAX_UID_BUDGETS = 8;

std::unique_ptr<LogBudget> budget_for(std::string who) {
    return std::make_unique<LogBudget>(
        PEER_LINES_PER_MINUTE, std::chrono::minutes(1), [who](std::uint64_t n) {
            return str_cat(n, " more line(s) of connections from ", who, " not logged (past ",
                           PEER_LINES_PER_MINUTE, " a minute)");
        });
}

}  // namespace

LogBudget& peer_lines_of(const PeerUid& uid) {
    static std::mutex lock;
    static std::map<PeerUid, std::unique_ptr<LogBudget>> budgets;
    static const std::unique_ptr<LogBudget> others = budget_for("further uids");
    const std::lock_guard hold(lock);
    if (auto found = budgets.find(uid); found != budgets.end()) return *found->second;
    if (budgets.size() >= MAX_UID_BUDGETS) return *others;
    return *budgets.emplace(uid, budget_for(uid_text(uid))).first->second;
}

PeerLines::PeerLines(const PeerUid& uid, LogBudget* all)
    : share_(all ? *all : peer_lines_of(uid), PEER_LINES_PER_CONNECTION),
      outer_(set_thread_line_gate(this)) {}

PeerLines::~PeerLines() {
    if (!ended_) set_thread_line_gate(outer_);
}

void PeerLines::end(std::string_view peer) {
    if (ended_) return;
    ended_ = true;
    set_thread_line_gate(outer_);
    share_.end([&](std::uint64_t past) {
        return str_cat(past, " more line(s) of connection ", peer, " not logged");
    });
}

}  // namespace kelpd::core
