/*
 * Connects to the daemon's control port, sends at most one byte and leaves without reading a
 * reply.
 */
#include "daemon/client_commands.h"

#include <cstdio>

#include "core/constants.h"
#include "core/socket.h"
#include "core/strcat.h"

namespace kelpd::daemon {

namespace {

int send_control_request(std::string_view payload) {
    auto conn = core::connect_tcp(core::CONTROL_ADDRESS);
    if (!conn) {
        const std::string line = core::str_cat("daemon not reachable on ", core::CONTROL_ADDRESS,
                                               ": ", conn.error().text, "\n");
        std::fputs(line.c_str(), stderr);
        return 0;
    }
    if (!payload.empty()) core::send_all(conn->get(), payload);  // a failed write is ignored
    return 0;
}

}  // namespace

// An empty payload is a request too: the daemon reads a connection closed without a byte as car
// off.
int car_off_command() { return send_control_request(""); }

int reconnect_command() { return send_control_request("r"); }

}  // namespace kelpd::daemon
