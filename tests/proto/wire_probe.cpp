// Drives kelpd's setup-channel codec for the system tests, which check it against the
// protobuf peer (sim/kelpsim/wire.py):
//   wire_probe build version_request | start_request | info_response SSID KEY BSSID
//       writes the payload to standard output;
//   wire_probe read version_response | connect_status | start_response
//       reads a payload from standard input and prints what kelpd reads from it;
//   wire_probe echo
//       runs the frame reader on the socket at descriptor 0 and sends every frame back
//       with send_frame, until the connection closes.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "core/strcat.h"
#include "setup/frame_reader.h"
#include "setup/frame_writer.h"
#include "setup/message_ids.h"
#include "setup/messages.h"
#include "setup/text_forms.h"

using namespace kelpd;

namespace {

int usage() {
    std::cerr << "usage: wire_probe build NAME [ARGS] | read NAME | echo\n";
    return 2;
}

int build_payload(std::string_view name, char** args, int count) {
    std::string payload;
    if (name == "version_request") {
        payload = setup::build_version_request();
    } else if (name == "start_request") {
        payload = setup::build_start_request();
    } else if (name == "info_response" && count == 3) {
        payload = setup::build_info_response(args[0], args[1], args[2]);
    } else {
        return usage();
    }
    std::cout << payload;
    return 0;
}

int read_payload(std::string_view name) {
    const std::string payload(std::istreambuf_iterator<char>(std::cin), {});
    if (name == "version_response") {
        const setup::VersionInfo v = setup::read_version_response(payload);
        std::cout << core::str_cat("major=", v.major, "\nminor=", v.minor,
                                   "\nphone_id=", setup::text_form(v.phone_id),
                                   "\nstatus=", setup::text_form(v.status), "\n");
        return 0;
    }
    const std::uint16_t id = name == "connect_status"   ? setup::CONNECT_STATUS
                             : name == "start_response" ? setup::START_RESPONSE
                                                        : 0;
    if (id == 0) return usage();
    const setup::StatusReport r = setup::read_status_report(id, payload);
    std::cout << core::str_cat("status=", setup::text_form(r.status),
                               "\nip=", setup::text_form(r.ip), "\nhint=", setup::text_form(r.hint),
                               "\n");
    return 0;
}

int echo_frames() {
    core::UniqueFd writer(::dup(STDIN_FILENO));
    auto receiver = setup::spawn_frame_reader(core::UniqueFd(::dup(STDIN_FILENO)));
    if (!writer || !receiver) return 1;
    while (auto frame = setup::recv_frame(*receiver)) {
        if (!setup::send_frame(writer.get(), frame->id, frame->payload)) return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "build" && argc > 2) return build_payload(argv[2], argv + 3, argc - 3);
    if (command == "read" && argc == 3) return read_payload(argv[2]);
    if (command == "echo" && argc == 2) return echo_frames();
    return usage();
}
