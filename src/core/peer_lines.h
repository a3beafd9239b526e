// The log lines that one connection from a local program causes, on the thread that
// serves it: at most PEER_LINES_PER_CONNECTION of them, and all connections of one uid
// together at most PEER_LINES_PER_MINUTE a minute. What is not logged is counted and told:
// by the connection at its end, or once a minute for its uid. So a flood of frames or of
// connections cannot flush the history out, and the relay's phones keep their own share
// while another program floods.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/event_log.h"
#include "core/log_budget.h"
#include "core/peer_uid.h"

namespace kelpd::core {

inline constexpr std::uint32_t PEER_LINES_PER_CONNECTION = 128;
inline constexpr std::uint32_t PEER_LINES_PER_MINUTE = 256;

// The budget of all connections of `uid` (the uids past the first few share one).
LogBudget& peer_lines_of(const PeerUid& uid);

// While it lives, every line its thread logs is under this connection's share.
class PeerLines final : public LineGate {
  public:
    explicit PeerLines(const PeerUid& uid, LogBudget* all = nullptr);
    ~PeerLines() override;
    PeerLines(const PeerLines&) = delete;
    PeerLines& operator=(const PeerLines&) = delete;

    bool pass() override { return share_.take(); }

    // Lifts the gate and tells "{n} more line(s) of connection {peer} not logged" when the
    // connection had more than its share.
    void end(std::string_view peer);

  private:
    LogShare share_;
    LineGate* outer_;
    bool ended_ = false;
};

}  // namespace kelpd::core
