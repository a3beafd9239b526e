#include "setup/session.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>

#include "core/escape.h"
#include "core/event_log.h"
#include "core/heap_trim.h"
#include "core/peer_lines.h"
#include "core/socket.h"
#include "core/strcat.h"
#include "core/text.h"
#include "core/thread_stack.h"
#include "core/timing.h"
#include "setup/channel_registry.h"
#include "setup/frame_reader.h"
#include "setup/frame_writer.h"
#include "setup/message_ids.h"
#include "setup/messages.h"
#include "setup/text_forms.h"
#include "setup/unexpected_frames.h"

namespace kelpd::setup {

namespace {

constexpr std::chrono::seconds VERSION_WAIT{3};

core::UniqueFd duplicate(int fd) { return core::UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// Every frame leaves in one write, so there is nothing to gather; with Nagle's algorithm a
// frame sent right after another (InfoResponse after StartRequest) waits for the phone's
// delayed acknowledgement, some 40 ms. A failure only costs that time.
void send_without_delay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A PingResponse carries the request's payload back; false when it could not be sent.
bool answer_ping(int writer, const SetupFrame& ping) {
    return send_frame(writer, PING_RESPONSE, ping.payload).has_value();
}

// A held phone may stay for hours, and the stack pages its set-up touched need not. They
// are given back once it has been quiet for a moment: giving them back stops every core
// that runs the daemon's threads, which a phone that only re-dials should not cost.
constexpr std::chrono::seconds QUIET_BEFORE_RELEASE{1};

// The next frame, as recv_frame, giving the stack back on the first quiet moment.
std::optional<SetupFrame> next_held_frame(FrameReceiver& queue, bool& released) {
    if (!released) {
        auto frame = recv_frame_until(queue, core::mono_now() + QUIET_BEFORE_RELEASE);
        if (frame) return std::move(*frame);
        if (frame.error() == RecvEnd::CLOSED) return std::nullopt;
        core::release_stack_below();
        released = true;
    }
    return recv_frame(queue);
}

// Answers pings and drops everything else until the channel closes.
void hold_channel(int writer, FrameReceiver& queue) {
    bool released = false;
    while (auto frame = next_held_frame(queue, released)) {
        if (frame->id != PING_REQUEST) continue;
        if (!answer_ping(writer, *frame)) return;
    }
}

class Session {
  public:
    Session(SetupState& state, SessionWorld& world, core::UniqueFd connection,
            const core::PeerUid& uid)
        : state_(state),
          world_(world),
          connection_(std::move(connection)),
          uid_(uid),
          lines_(uid) {}

    void run() {
        state_.live_sessions.fetch_add(1);
        peer_ = core::peer_address(connection_.get());
        send_without_delay(connection_.get());
        core::log_event(core::str_cat("session start from shim ", peer_));
        core::log_event(core::str_cat("phone connection ", peer_, " from ", core::uid_text(uid_)));
        if (open_channel()) set_up_phone();
        end();
    }

  private:
    // Steps up to a running frame reader; false when the session must end at once.
    bool open_channel() {
        writer_ = duplicate(connection_.get());
        closer_ = duplicate(connection_.get());
        if (!writer_ || !closer_) {
            core::log_event("clone failed");
            return false;
        }
        number_ = state_.next_channel_id.fetch_add(1);
        core::UniqueFd registered = duplicate(connection_.get());
        if (!registered) {
            core::log_event("clone failed");
            return false;
        }
        register_channel(state_, *number_, std::move(registered), core::mono_now(), uid_);
        auto queue = spawn_frame_reader(std::move(connection_));
        if (!queue) {
            // Ends this session only: a flood of connections must not end the daemon.
            core::log_event(core::str_cat("cannot start a frame reader: ", queue.error().text));
            return false;
        }
        queue_.emplace(std::move(*queue));
        return true;
    }

    void set_up_phone() {
        const Approach approach = world_.approach(peer_);
        if (approach == Approach::HOLD_WIRED) {
            hold_channel(writer_.get(), *queue_);
            return;
        }
        if (!send_frame(writer_.get(), VERSION_REQUEST, build_version_request())) {
            core::log_event("phone gone before VersionRequest");
            return;
        }
        if (!exchange_versions()) return;
        if (!admitted(approach == Approach::REHANDSHAKE)) return;
        if (!announce()) return;
        answer_until_closed();
    }

    // False when the phone hung up during the exchange.
    bool exchange_versions() {
        const core::MonoTime deadline = core::mono_now() + VERSION_WAIT;
        while (core::mono_now() < deadline) {
            auto frame = recv_frame_until(*queue_, deadline);
            if (!frame) {
                if (frame.error() == RecvEnd::CLOSED) {
                    core::log_event("phone hung up during version exchange");
                    return false;
                }
                core::log_event("no VersionResponse in 3 s, continuing");
                return true;
            }
            switch (frame->id) {
                case PING_REQUEST:
                    answer_ping(writer_.get(), *frame);  // a closed channel shows at the reader
                    break;
                case INFO_REQUEST:
                    info_requested_ = true;
                    return true;
                case VERSION_RESPONSE:
                    version_ = read_version_response(frame->payload);
                    core::log_event(
                        core::str_cat("<- VersionResponse ", version_.major, '.', version_.minor,
                                      " status=", text_form(version_.status), " phone=\u2026",
                                      core::loggable(last4(version_.phone_id))));
                    return true;
                default:
                    log_unexpected([&] {
                        return core::str_cat("<- ", message_name(frame->id), " (", frame->id,
                                             ") before version");
                    });
            }
        }
        return true;
    }

    // Asks the world whether this phone is served; false when it is not, once its channel
    // was held to the end or the refusal logged.
    bool admitted(bool rehandshake) {
        std::optional<std::string> projecting =
            state_.phone_memory.with([](const auto& memory) { return memory; });
        Admission admission =
            world_.admit({rehandshake, version_.phone_id, std::move(projecting), peer_});
        switch (admission.kind) {
            case Admission::SERVE:
                info_response_ = std::move(admission.info_response);
                return true;
            case Admission::HOLD:
                hold_channel(writer_.get(), *queue_);
                core::log_event(core::str_cat("secondary session end (", peer_, ")"));
                return false;
            case Admission::REFUSE:
                core::log_event(core::str_cat("cannot serve phone: ", admission.refusal));
                return false;
        }
        return false;
    }

    bool announce() {
        if (!send_frame(writer_.get(), START_REQUEST, build_start_request())) {
            core::log_event("phone gone before StartRequest");
            return false;
        }
        announced_ = mark_announced(state_, *number_);
        if (info_requested_) send_frame(writer_.get(), INFO_RESPONSE, info_response_);
        core::log_thread_times();
        return true;
    }

    void answer_until_closed() {
        bool released = false;
        while (auto frame = next_held_frame(*queue_, released)) {
            if (!answer(*frame)) break;
        }
        core::log_event(core::str_cat("session end (", peer_, ")"));
    }

    // False when an answer could not be sent.
    bool answer(const SetupFrame& frame) {
        switch (frame.id) {
            case CONNECT_STATUS:
            case START_RESPONSE:
                record_status(frame);
                return true;
            case INFO_REQUEST:
                core::log_event("<- InfoRequest");
                return send_frame(writer_.get(), INFO_RESPONSE, info_response_).has_value();
            case PING_REQUEST:
                return answer_ping(writer_.get(), frame);
            default:
                log_unexpected([&] {
                    return core::str_cat("<- ", message_name(frame.id), " (", frame.id, ") ",
                                         frame.payload.size(), " bytes");
                });
                return true;
        }
    }

    void record_status(const SetupFrame& frame) {
        const StatusReport report = read_status_report(frame.id, frame.payload);
        core::log_event(
            core::str_cat("<- ", message_name(frame.id), " status=", text_form(report.status),
                          " ip=", text_form(report.ip), " hint=", text_form(report.hint)));
        if (frame.id != CONNECT_STATUS || report.status != 0 || !version_.phone_id) return;
        // Only the phone told last where Android Auto waits can be the one projecting: an
        // earlier channel that a local program keeps open must not take its place, or the
        // owner's phone dialling again would be left waiting.
        if (announced_ == 0 || announced_ != state_.announcements.load()) {
            if (!claim_refused_) {
                claim_refused_ = true;
                core::log_event(core::str_cat("not taken as the projecting phone (", peer_,
                                              "): another phone was served after it"));
            }
            return;
        }
        state_.phone_memory.with([&](auto& memory) { memory = version_.phone_id; });
    }

    template <class Line>
    void log_unexpected(Line line) {
        unexpected_.frame(line);
    }

    void end() {
        unexpected_.end(peer_);
        queue_.reset();
        if (number_) unregister_channel(state_, *number_);
        if (closer_) ::shutdown(closer_.get(), SHUT_RDWR);
        closer_.reset();
        writer_.reset();
        connection_.reset();
        const bool last = state_.live_sessions.fetch_sub(1) == 1;
        if (last) {
            world_.last_session_ended();
            core::want_heap_trim();
        }
        lines_.end(peer_);
    }

    SetupState& state_;
    SessionWorld& world_;
    // One socket, four descriptors, each closed by its own owner whenever that one is done,
    // so that no thread ever uses a number another has closed and the system handed out
    // again. The fourth is the channel registry's, through which other threads hang up.
    core::UniqueFd connection_;  // the frame reader's once it starts; it closes it as it ends
    core::UniqueFd writer_;      // every frame this session sends
    core::UniqueFd closer_;      // shut down at the end: that ends the reader's pending read
    std::optional<std::uint64_t> number_;  // taken; the counter wraps, so 0 is a number too
    std::optional<FrameReceiver> queue_;
    std::string peer_;
    core::PeerUid uid_;
    core::PeerLines lines_;  // every line of this thread from here on, until its end
    std::uint64_t announced_ = 0;
    bool claim_refused_ = false;
    bool info_requested_ = false;
    VersionInfo version_;
    std::string info_response_;
    UnexpectedFrames unexpected_;
};

}  // namespace

std::string last4(const std::optional<std::string>& text) {
    if (!text) return "?";
    return std::string(core::last_chars(*text, 4));
}

void run_session(SetupState& state, SessionWorld& world, core::UniqueFd connection,
                 const core::PeerUid& uid) {
    Session(state, world, std::move(connection), uid).run();
}

}  // namespace kelpd::setup
