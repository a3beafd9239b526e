/*
 * Listens on the control port and turns each admitted connection into one of two requests, told
 * apart by its first byte: reconnect the phone, or take the hotspot down. One loop accepts, asks
 * the door whether the peer's uid may enter, reads the byte, closes the connection and acts, all
 * on the calling thread. A slow client or action therefore holds up the next connection.
 */
#include "daemon/control_server.h"

#include <sys/socket.h>

#include <cerrno>

#include "androidauto/tcp_probe.h"
#include "androidauto/usb_probe.h"
#include "core/constants.h"
#include "core/event_log.h"
#include "core/peer_lines.h"
#include "core/peer_uid.h"
#include "core/settings.h"
#include "core/socket.h"
#include "core/strcat.h"
#include "daemon/port_door.h"
#include "hotspot/ap_controller.h"
#include "setup/channel_registry.h"

namespace kelpd::daemon {

namespace {

// Bounds how long a client that connects and stays silent can hold the accept loop.
constexpr std::chrono::milliseconds FIRST_BYTE_TIMEOUT{500};
constexpr std::chrono::seconds RECONNECT_CUT_OFF{30};

std::optional<unsigned char> read_first_byte(const core::UniqueFd& conn) {
    core::set_receive_timeout(conn.get(), FIRST_BYTE_TIMEOUT);
    unsigned char byte;
    ssize_t n;
    while ((n = ::recv(conn.get(), &byte, 1, 0)) < 0 && errno == EINTR) {
    }
    // 0 means the client closed without sending, -1 a timeout or an error; each gives no byte,
    // which is then classified as car off.
    if (n != 1) return std::nullopt;
    return byte;
}

void handle_car_off(hotspot::HotspotState& hotspot) {
    if (!hotspot.ap_up) return;
    core::log_event("car turned off (Bluetooth off); taking the AP down");
    hotspot::tear_down(hotspot);
}

void handle_reconnect(setup::SetupState& setup) {
    if (androidauto::aa_wired()) {
        core::log_event("reconnect asked while wired; nothing to do");
        return;
    }
    if (androidauto::aa_connected()) {
        core::log_event("reconnect asked but Android Auto is already connected; nothing to do");
        return;
    }
    // The pause is ended before the channels are hung up, and also when no channel turns out to be
    // open.
    if (hotspot::wifi_chosen()) {
        core::log_event("Wireless AA opened from the launcher; ending the Wi-Fi pause");
        hotspot::end_wifi_pause();
    }
    // A channel younger than this belongs to a phone that has only just dialled in.
    const std::size_t hung_up = setup::hang_up_channels(setup, "reconnect asked from the launcher",
                                                        core::mono_now() - RECONNECT_CUT_OFF);
    if (hung_up == 0) {
        core::log_event(
            "reconnect asked but no phone channel is open; waiting for the phone to dial");
    }
}

// Every line that the request causes is under the budget of its connection's uid.
void serve_control_connection(DaemonState& state, core::UniqueFd conn, const core::PeerUid& uid) {
    core::PeerLines lines(uid);
    const std::string peer = core::peer_address(conn.get());
    core::log_event(core::str_cat("control connection ", peer, " from ", core::uid_text(uid)));
    const std::optional<unsigned char> first = read_first_byte(conn);
    conn.reset();  // closed before acting: the client learns nothing of the outcome
    handle_control_request(state, classify_control_byte(first));
    lines.end(peer);
}

}  // namespace

ControlRequest classify_control_byte(std::optional<unsigned char> first_byte) {
    // 0x72 is 'r', the byte reconnect_command() sends. An absent byte compares unequal, so it
    // gives CAR_OFF, as does any other value, 'R' included.
    return first_byte == 0x72 ? ControlRequest::RECONNECT : ControlRequest::CAR_OFF;
}

void handle_control_request(DaemonState& state, ControlRequest request) {
    if (request == ControlRequest::RECONNECT) {
        handle_reconnect(state.setup);
    } else {
        handle_car_off(state.hotspot);
    }
}

void control_server(DaemonState& state) {
    auto listener = core::listen_tcp(core::CONTROL_ADDRESS, 128);
    if (!listener) {
        core::log_event(core::str_cat("bind ", core::CONTROL_ADDRESS, ": ", listener.error().text));
        return;
    }
    PortDoor door("control", "the launcher", core::launcher_uid());
    while (true) {
        // Without a due time the loop blocks in accept. With one it waits for a client only that
        // long, then comes round so that the door can tell its spell on time.
        const std::optional<core::MonoClock::duration> due = door.tell_spell(core::mono_now());
        if (due && !core::wait_readable(listener->get(),
                                        std::chrono::ceil<std::chrono::milliseconds>(*due))) {
            continue;
        }
        auto conn = core::accept_tcp(listener->get());
        if (!conn) {
            // The listener is kept after a failed accept; the pause keeps a shortage that lasts
            // from turning into a busy loop.
            core::pause_if_exhausted(conn.error().code);
            continue;
        }
        const core::PeerUid uid = core::peer_uid(conn->get());
        // A peer that is not admitted is dropped before a byte is read: `conn` closes as it goes
        // out of scope.
        if (!door.admits(uid, core::mono_now())) continue;
        serve_control_connection(state, std::move(*conn), uid);
    }
}

}  // namespace kelpd::daemon
