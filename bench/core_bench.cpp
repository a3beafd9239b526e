// Cost of running one command through the shell runner, next to a bare fork+exec and a
// bare posix_spawn of the same shell, of one event log line, and of learning who is at the
// far end of a loopback connection, both ways.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/event_log.h"
#include "core/peer_uid.h"
#include "core/shell_runner.h"
#include "core/socket.h"
#include "testing/test_root.h"

namespace {

using kelpd::testkit::TestRoot;

// A root whose shell is the machine's, like the simulated head unit's.
std::unique_ptr<TestRoot> shell_root() {
    auto root = std::make_unique<TestRoot>();
    std::filesystem::create_directories(root->path() + "/system/bin");
    std::filesystem::create_symlink("/bin/sh", root->path() + "/system/bin/sh");
    return root;
}

void BM_RunQuietTrue(benchmark::State& state) {
    auto root = shell_root();
    for (auto _ : state) benchmark::DoNotOptimize(kelpd::core::run_quiet("true"));
}
BENCHMARK(BM_RunQuietTrue)->Unit(benchmark::kMicrosecond);

// Baseline: fork, exec "sh -c true" and wait, with no pipes and no output handling.
void BM_ForkExecBaseline(benchmark::State& state) {
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", "true", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status;
        waitpid(pid, &status, 0);
    }
}
BENCHMARK(BM_ForkExecBaseline)->Unit(benchmark::kMicrosecond);

// Baseline: posix_spawn of "sh -c true" and wait, as the shell runner starts its children.
void BM_PosixSpawnBaseline(benchmark::State& state) {
    char sh[] = "sh", dash_c[] = "-c", command[] = "true";
    char* argv[] = {sh, dash_c, command, nullptr};
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) std::abort();
        int status;
        waitpid(pid, &status, 0);
    }
}
BENCHMARK(BM_PosixSpawnBaseline)->Unit(benchmark::kMicrosecond);

void BM_LogEvent(benchmark::State& state) {
    TestRoot root;
    // Standard error to /dev/null, so the figure is the log's own cost.
    const int saved = dup(STDERR_FILENO);
    freopen("/dev/null", "w", stderr);
    for (auto _ : state) kelpd::core::log_event("$ /system/xbin/busybox pidof hostapd -> 1");
    dup2(saved, STDERR_FILENO);
    close(saved);
}
BENCHMARK(BM_LogEvent)->Unit(benchmark::kMicrosecond);

// One connection to a listener of our own; `lookup` asks for its client's uid.
template <auto lookup>
void BM_PeerUid(benchmark::State& state) {
    const auto listener = kelpd::core::listen_tcp("127.0.0.1:0");
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    getsockname(listener->get(), reinterpret_cast<sockaddr*>(&addr), &len);
    const kelpd::core::UniqueFd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
    const auto accepted = kelpd::core::accept_tcp(listener->get());
    for (auto _ : state) benchmark::DoNotOptimize(lookup(accepted->get()));
}
BENCHMARK(BM_PeerUid<kelpd::core::peer_uid_by_diag>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerUid<kelpd::core::peer_uid_by_tables>)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
