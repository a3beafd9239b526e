#include "daemon/serve.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "androidauto/patch_probe.h"
#include "androidauto/recorder.h"
#include "androidauto/tcp_probe.h"
#include "core/constants.h"
#include "core/descriptor_limit.h"
#include "core/event_log.h"
#include "core/log_budget.h"
#include "core/peer_uid.h"
#include "core/refusal_spell.h"
#include "core/settings.h"
#include "core/socket.h"
#include "core/strcat.h"
#include "core/thread.h"
#include "core/version.h"
#include "daemon/control_server.h"
#include "daemon/phone_session.h"
#include "daemon/port_door.h"
#include "daemon/stick_installer_thread.h"
#include "daemon/supervisor.h"
#include "daemon/support_access.h"
#include "daemon/upgrade_retry.h"
#include "daemon/usb_watch.h"
#include "hotspot/ap_controller.h"
#include "hotspot/hostapd.h"
#include "hotspot/port_guard.h"
#include "hotspot/processes.h"
#include "setup/session_bound.h"

namespace kelpd::daemon {

namespace {

constexpr std::string_view NEVER_TAKEN_DOWN =
    "AP of an earlier daemon was never taken down; restoring client Wi-Fi";

void adopt_or_remove_hotspot(hotspot::HotspotState& hotspot) {
    if (!hotspot::hostapd_listed()) {
        // A hotspot cut off by a kill or a power cut left the client Wi-Fi as it had it.
        if (hotspot::hotspot_held()) {
            core::log_event(NEVER_TAKEN_DOWN);
            hotspot::tear_down(hotspot);
        }
        return;
    }
    if (androidauto::aa_connected() && hotspot::ap_healthy()) {
        core::log_event("adopting running AP with a live Android Auto session");
        hotspot.ap_up = true;
        hotspot::guard_port_5555(true);
        return;
    }
    core::log_event("AP left running by an earlier daemon with no session; taking it down");
    hotspot::tear_down(hotspot);
}

// In this order; a thread that cannot be created is fatal.
void start_background_threads(DaemonState& state) {
    start_hotspot_watchers(state);
    core::start_thread_or_die("stick-installer", [] { stick_installer(); });
    core::start_thread_or_die("upgrade-retry", [] { upgrade_retry(); });
    core::start_thread_or_die("support-refresh", [&state] { support_refresher(state.hotspot); });
    core::start_thread_or_die("control", [&state] { control_server(state); });
}

// The session threads alive, from their start until their body returned: sessions that
// gave way count until they have wound down.
std::atomic<std::uint32_t> session_threads{0};

void start_session(DaemonState& state, core::UniqueFd connection, const core::PeerUid& uid) {
    // Shared so that the connection closes whether or not the thread comes to life.
    auto conn = std::make_shared<core::UniqueFd>(std::move(connection));
    session_threads.fetch_add(1);
    auto started = core::start_thread(
        "session",
        [&state, conn, uid] {
            // Also when the body ends in a PANIC: a count left behind would be a slot lost.
            const struct Ended {
                ~Ended() { session_threads.fetch_sub(1); }
            } ended;
            phone_session(state, std::move(*conn), uid);
        },
        core::PHONE_THREAD_STACK_BYTES);
    if (started) return;
    session_threads.fetch_sub(1);
    // A local client opening connections in a loop must not be able to end the daemon,
    // nor flush the log out with this line.
    static core::LogBudget failures(8, std::chrono::minutes(1), [](std::uint64_t n) {
        return core::str_cat(n, " more session thread(s) could not be started");
    });
    failures.log(
        [&] { return core::str_cat("cannot start a session thread: ", started.error().text); });
}

// Whether a connection from `uid` gets a session; at the bound, an older unserved one gives
// way to it, or it gives way itself.
bool room_for(DaemonState& state, const core::PeerUid& uid, core::RefusalSpell& gave_way) {
    const std::uint32_t live = session_threads.load();
    if (live < setup::MAX_PHONE_SESSIONS) return true;
    gave_way.refused(core::mono_now());
    return live < setup::MAX_PHONE_SESSIONS + setup::MAX_WINDING_DOWN &&
           setup::make_room(state.setup, uid);
}

// Logs the lines of spells that are over; returns how long the accept may wait before
// the next is due.
std::optional<std::chrono::milliseconds> tell_spells(PortDoor& door, core::RefusalSpell& gave_way) {
    const core::MonoTime now = core::mono_now();
    if (auto count = gave_way.over(now)) {
        core::log_event(core::str_cat("phone sessions at their bound of ",
                                      setup::MAX_PHONE_SESSIONS, ": ", *count,
                                      " connection(s) gave way, the oldest unserved first"));
    }
    std::optional<core::MonoClock::duration> due = door.tell_spell(now);
    if (auto other = gave_way.due_in(now); other && (!due || *other < *due)) due = other;
    if (!due) return std::nullopt;
    return std::chrono::ceil<std::chrono::milliseconds>(*due);
}

}  // namespace

void start_hotspot_watchers(DaemonState& state) {
    const androidauto::UsbWatchState watch = usb_watch_start();  // before any session runs
    core::start_thread_or_die("usb-watch", [&state, watch] { usb_watch(state, watch); });
    core::start_thread_or_die("supervisor", [&state] { supervisor(state); });
}

int serve(DaemonState& state) {
    // Threads share one malloc arena instead of one each for up to eight per core: a crowd
    // of phones would otherwise leave a hundred arenas, mostly empty, resident. Its threads
    // mostly wait, so they seldom meet at its lock.
    mallopt(M_ARENA_MAX, 1);
    const auto low_limit = core::raise_descriptor_limit();
    auto listener = core::listen_tcp(core::SESSION_ADDRESS, 128);
    if (!listener) {
        core::log_event(core::str_cat("bind ", core::SESSION_ADDRESS, ": ", listener.error().text));
        return 0;
    }
    if (low_limit) core::log_event(*low_limit);
    core::log_event(core::str_cat("kelpd ", core::program_version(), " serving on ",
                                  core::SESSION_ADDRESS, " (patched=", androidauto::aa_patched(),
                                  ")"));
    androidauto::start_recorder();
    adopt_or_remove_hotspot(state.hotspot);
    start_background_threads(state);
    PortDoor door("phone", "the relay", core::relay_uid());
    core::RefusalSpell gave_way;
    while (true) {
        // Only while a spell is to be told: otherwise the accept waits, holding the
        // descriptor of the next connection already.
        const auto due = tell_spells(door, gave_way);
        if (due && !core::wait_readable(listener->get(), *due)) continue;
        auto connection = core::accept_tcp(listener->get());
        if (!connection) {
            core::log_event(core::str_cat("accept: ", connection.error().text));
            core::pause_if_exhausted(connection.error().code);
            continue;
        }
        const core::PeerUid uid = core::peer_uid(connection->get());
        if (!door.admits(uid, core::mono_now()) || !room_for(state, uid, gave_way)) continue;
        start_session(state, std::move(*connection), uid);
    }
}

}  // namespace kelpd::daemon
