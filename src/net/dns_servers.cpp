#include "net/dns_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/host_paths.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "net/bounded_read.h"

extern char** environ;

namespace kelpd {

namespace {

constexpr std::size_t MAX_OUTPUT = 4096;
constexpr Ipv4 FALLBACKS[] = {{1, 1, 1, 1}, {8, 8, 8, 8}};

void add_unique(std::vector<Ipv4>& list, const Ipv4& a) {
    if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
}

}  // namespace

std::optional<Ipv4> parse_ipv4(std::string_view text) {
    if (text.size() > 15) return std::nullopt;
    // inet_pton accepts exactly the dotted-quad form (no octal, no short forms).
    const std::string copy(text);
    Ipv4 out{};
    if (::inet_pton(AF_INET, copy.c_str(), out.data()) != 1) return std::nullopt;
    return out;
}

std::optional<std::string> read_property(std::string_view name) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    UniqueFd read_end(fds[0]), write_end(fds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string program = host_path(GETPROP);
    std::string arg0 = "getprop", arg1(name);
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = -1;
    const int err = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return std::nullopt;

    write_end.reset();
    std::string out = read_up_to(read_end.get(), MAX_OUTPUT);
    read_end.reset();  // a tool that writes on gets EPIPE rather than blocking us
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return out;
}

std::vector<Ipv4> server_list(const std::vector<std::optional<std::string>>& outputs) {
    std::vector<Ipv4> list;
    for (const auto& out : outputs) {
        if (!out || !valid_utf8(*out)) continue;
        const std::optional<Ipv4> a = parse_ipv4(trim(*out));
        if (a && *a != Ipv4{0, 0, 0, 0}) add_unique(list, *a);
    }
    for (const Ipv4& a : FALLBACKS) add_unique(list, a);
    return list;
}

std::vector<Ipv4> current_servers() {
    return server_list({read_property("net.dns1"), read_property("net.dns2")});
}

}  // namespace kelpd
