// The frame reader thread fed a byte stream through a socket, with a small queue so that
// the stream is also held back. Unless the session stops early, the frames delivered,
// encoded again, must be exactly the stream, up to a tail too short for another frame.
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/socket.h"
#include "fuzz_check.h"
#include "setup/frame_reader.h"
#include "setup/frame_writer.h"

using namespace kelpd;

namespace {

// True when `tail` holds no complete frame.
bool incomplete(std::string_view tail) {
    if (tail.size() < setup::FRAME_HEADER_BYTES) return true;
    const std::size_t length =
        (static_cast<unsigned char>(tail[0]) << 8) | static_cast<unsigned char>(tail[1]);
    return tail.size() < setup::FRAME_HEADER_BYTES + length;
}

}  // namespace

// The reader is a detached thread whose exit still overlaps the leak check that follows
// each input, which then reports the frame it was freeing; leaks of the queue are the unit
// tests' to find (under ASan, with leak checks).
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<char*> args(*argv, *argv + *argc);
    static char no_leak_checks[] = "-detect_leaks=0";
    args.insert(args.begin() + 1, no_leak_checks);
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size()) - 1;
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte: below 16, the session stops after that many frames.
    const unsigned stop_after = data[0] < 16 ? data[0] : ~0u;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

    int fds[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
    core::UniqueFd phone(fds[1]);
    auto receiver =
        setup::spawn_frame_reader(core::UniqueFd(fds[0]), 4 * setup::QUEUED_FRAME_OVERHEAD);
    check(receiver.has_value());
    std::thread writer([&phone, stream] {
        core::send_all(phone.get(), stream);  // fails once the reader has gone
        ::shutdown(phone.get(), SHUT_WR);
    });

    std::string delivered;
    unsigned frames = 0;
    while (frames < stop_after) {
        auto frame = setup::recv_frame(*receiver);
        if (!frame) break;
        check(frame->payload.size() <= setup::MAX_FRAME_PAYLOAD);
        delivered += setup::encode_frame(frame->id, frame->payload);
        ++frames;
    }
    receiver->close();
    writer.join();
    // The reader closes its end as it finishes: wait for that, so that no input's thread
    // lives on into the next.
    char byte;
    while (::recv(phone.get(), &byte, 1, 0) > 0) {
    }

    check(stream.starts_with(delivered));
    if (frames < stop_after) check(incomplete(stream.substr(delivered.size())));
    return 0;
}
