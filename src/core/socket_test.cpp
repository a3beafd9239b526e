#include "core/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

namespace kelpd::core::KELPD_TEST_FILE {
namespace {

std::string address_of(const UniqueFd& listener) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    return "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

// Callers act on the errno (a lack of descriptors pauses the accept loop) and tell the text:
// a failed call keeps both, and an address we refuse before any call has no errno.
TEST(Socket, AFailureKeepsTheSystemsErrnoBesideItsText) {
    auto listener = listen_tcp("127.0.0.1:0");
    ASSERT_TRUE(listener) << listener.error().text;
    const std::string taken = address_of(*listener);
    auto closed_listener = listen_tcp("127.0.0.1:0");
    ASSERT_TRUE(closed_listener);
    const std::string closed = address_of(*closed_listener);
    closed_listener->reset();
    const UniqueFd not_a_socket(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(not_a_socket);

    struct Case {
        const char* what;
        std::expected<UniqueFd, Error> got;
        int code;
        std::string text;
    } cases[] = {
        {"a port in use", listen_tcp(taken), EADDRINUSE, "Address already in use"},
        {"nobody listening", connect_tcp(closed), ECONNREFUSED, "Connection refused"},
        {"accept on no socket", accept_tcp(not_a_socket.get()), ENOTSOCK,
         "Socket operation on non-socket"},
        {"no address", listen_tcp("localhost:80"), 0, "invalid socket address"},
        {"no port", connect_tcp("127.0.0.1"), 0, "invalid socket address"},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.got) << c.what;
        EXPECT_EQ(c.got.error().code, c.code) << c.what;
        EXPECT_EQ(c.got.error().text, c.text) << c.what;
    }
}

}  // namespace
}  // namespace kelpd::core::KELPD_TEST_FILE
