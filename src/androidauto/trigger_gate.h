// Android Auto's slice of the daemon's shared state: the TCP mode trigger, sent at most
// once per phone and never twice within 30 s. Phone sessions pass the gate one at a time;
// the gate's lock also covers the trigger command, so that a second session arriving
// meanwhile finds the trigger in flight and waits for the port instead of sending again.
// The lock is never held together with another lock of the daemon except the log's.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "core/clock.h"

namespace kelpd::androidauto {

struct TriggerState {
    std::optional<core::MonoTime> triggered_at;  // when the trigger was last sent
    bool triggered = false;                      // TCP mode was obtained for the current phone
};

// What a session does after its turn at the gate.
struct GatePass {
    enum Kind {
        LISTENING,           // Android Auto listens already; nothing was sent
        REFUSED,             // `refusal` says why
        WAIT_FOR_IN_FLIGHT,  // another session's recent trigger: wait for the port
        WAIT_FOR_TRIGGER,    // this session sent the trigger: wait for the port
    };
    Kind kind = LISTENING;
    std::string refusal;
    // With WAIT_FOR_TRIGGER: the trigger also ends a connection from before, so only a
    // listener without a connection counts.
    bool fresh = false;
};

class TriggerGate {
  public:
    TriggerGate() = default;
    explicit TriggerGate(TriggerState initial) : state_(initial) {}

    // The decision of a session that needs Android Auto in TCP mode: the USB phone probed
    // first, then the connection, the listener and the patch under the lock; sends the
    // trigger when it is due.
    GatePass pass(const core::Clock& clock);

    // The wait after this gate's trigger failed, or Android Auto was restarted: the next
    // session triggers afresh.
    void reset();

    // The last phone session ended with no phone on Android Auto (the time stays).
    void clear_flag();

    TriggerState peek() const;

  private:
    mutable std::mutex mutex_;
    TriggerState state_;
};

}  // namespace kelpd::androidauto
