/*
 * Runs the daemon's main loop: it binds the session address, settles what to do with a hotspot
 * that is already running, starts the background threads and then hands each accepted connection
 * to a thread of its own. The subsystems are reached through the hooks in ServeWiring, and
 * DaemonState is shared by reference among all these threads. Binding comes first, so a daemon
 * that cannot get the address returns before any hook has run or a hotspot was touched.
 */
#include "core/serve.h"

#include <cerrno>
#include <memory>

#include "core/constants.h"
#include "core/descriptor_limit.h"
#include "core/event_log.h"
#include "core/host_paths.h"
#include "core/shell_runner.h"
#include "core/socket.h"
#include "core/strcat.h"
#include "core/text.h"
#include "core/thread.h"

namespace kelpd {

namespace {

void adopt_or_remove_hotspot(DaemonState& state, const ServeWiring& w) {
    const CommandResult pidof = run_quiet(cat(host_path(BUSYBOX), " pidof hostapd"));
    if (trim(pidof.output).empty()) return;
    // Adoption needs both hooks present and both answering yes; a missing hook counts as no and
    // leads to the teardown. ap_healthy is asked only once aa_connected said yes.
    if (w.aa_connected && w.aa_connected() && w.ap_healthy && w.ap_healthy()) {
        log_event("adopting running AP with a live Android Auto session");
        state.ap_up = true;
        if (w.guard_port_5555) w.guard_port_5555(true);
        return;
    }
    log_event("AP left running by an earlier daemon with no session; taking it down");
    if (w.tear_down) w.tear_down(state);
}

void start_session(DaemonState& state, const ServeWiring& w, UniqueFd connection) {
    // Shared so that the connection closes whether or not the thread comes to life.
    auto conn = std::make_shared<UniqueFd>(std::move(connection));
    // The thread holds `state` and `w` by reference. That works because serve does not return once
    // it accepts connections, so its arguments outlive the sessions.
    auto started = start_thread("session", [&state, &w, conn] {
        if (w.session) w.session(state, std::move(*conn));
    });
    // A local client opening connections in a loop must not be able to end the daemon.
    if (!started) log_event(cat("cannot start a session thread: ", started.error()));
}

}  // namespace

int serve(DaemonState& state, const ServeWiring& w) {
    raise_descriptor_limit();
    auto listener = listen_tcp(SESSION_ADDRESS, 128);
    if (!listener) {
        log_event(cat("bind ", SESSION_ADDRESS, ": ", listener.error()));
        return 0;
    }
    const bool patched = w.aa_patched && w.aa_patched();
    log_event(cat("kelpd ", PROGRAM_VERSION, " serving on ", SESSION_ADDRESS, " (patched=", patched,
                  ")"));
    if (w.start_recorder) w.start_recorder();
    // The socket already listens, so phones connecting meanwhile wait in the backlog. The
    // background threads start afterwards and find ap_up already settled.
    adopt_or_remove_hotspot(state, w);
    for (const BackgroundThread& t : w.threads) {
        // The body is copied into the thread's function, while the state stays the shared one.
        start_thread_or_die(t.name, [&state, body = t.body] { body(state); });
    }
    while (true) {
        auto connection = accept_tcp(listener->get());
        if (!connection) {
            const int err = errno;
            log_event(cat("accept: ", connection.error()));
            pause_if_exhausted(err);
            continue;
        }
        start_session(state, w, std::move(*connection));
    }
}

}  // namespace kelpd
