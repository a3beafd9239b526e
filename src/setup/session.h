// A setup session: the daemon's side of one phone's wireless-setup channel, as far as the
// wire goes: the channel's registration, the version exchange, the announcement and the
// answers until one side hangs up. Whether and how the phone is served is asked of the
// SessionWorld that the caller hands in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/peer_uid.h"
#include "core/unique_fd.h"
#include "setup/setup_state.h"

namespace kelpd::setup {

// How a session goes on once its channel is open, before the version exchange.
enum class Approach {
    HOLD_WIRED,   // a phone is on USB: only pings are answered until the phone hangs up
    REHANDSHAKE,  // Android Auto holds a phone and the hotspot is up: touch neither
    DECIDE,       // decide after the exchange whether the phone can be served
};

// What the session knows of its phone after the version exchange.
struct AdmissionRequest {
    bool rehandshake = false;
    std::optional<std::string> phone_id;    // from the VersionResponse
    std::optional<std::string> projecting;  // a copy of phone_memory
    std::string peer;
};

// Whether the phone is served after the version exchange.
struct Admission {
    enum Kind {
        SERVE,   // announce, with `info_response` as the InfoResponse payload
        HOLD,    // keep the channel open and quiet until the phone hangs up
        REFUSE,  // logged as "cannot serve phone: {refusal}", then the channel closes
    };
    Kind kind = REFUSE;
    std::string info_response;
    std::string refusal;
};

// What a session asks of the rest of the daemon.
class SessionWorld {
  public:
    virtual ~SessionWorld() = default;
    virtual Approach approach(std::string_view peer) = 0;
    virtual Admission admit(const AdmissionRequest& request) = 0;
    // The session that ended was the last live one.
    virtual void last_session_ended() = 0;
};

// Thread body for one accepted connection from a program of `uid`; never fails (problems
// end it with a log line). Every line it logs is under that connection's budget.
void run_session(SetupState& state, SessionWorld& world, core::UniqueFd connection,
                 const core::PeerUid& uid = std::nullopt);

// The last four characters of a text (all of it when shorter), or "?" without one. The
// text is valid UTF-8, as every text field read from a phone is.
std::string last4(const std::optional<std::string>& text);

}  // namespace kelpd::setup
