// Cost of the hotspot operations in the simulated head unit: the shell commands that one
// bring-up, one tear-down and one ap_healthy start, and the time a bring-up takes beyond
// its specified waits (which are skipped here and reported as a counter instead).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/strcat.h"
#include "hotspot/ap_controller.h"
#include "hotspot/hostapd.h"

namespace fs = std::filesystem;
using namespace kelpd;

namespace {

fs::path g_root;
std::chrono::milliseconds g_waited{0};

const core::Clock& skip_waits() {
    static const core::Clock clock{.sleep = [](std::chrono::milliseconds ms) { g_waited += ms; }};
    return clock;
}

bool build_sim_root() {
    const fs::path sim = fs::path(__FILE__).parent_path().parent_path() / "sim";
    g_root = fs::temp_directory_path() / core::str_cat("kelpd-hotspot-bench-", ::getpid());
    const std::string command = core::str_cat(
        "/usr/bin/python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); "
        "import kelpsim; kelpsim.SimRoot(sys.argv[2])' ",
        sim.string(), " ", g_root.string());
    if (std::system(command.c_str()) != 0) return false;
    ::setenv("KELPD_ROOT", g_root.c_str(), 1);
    return true;
}

// Runs `op` once with the root's shell replaced by one that counts its starts.
int count_shells(const std::function<void()>& op) {
    const fs::path sh = g_root / "system/bin/sh";
    const fs::path tally = g_root / "sim/shells.log";
    // The shell may be a symlink to /bin/sh, as the end of this function leaves it. Opening it for
    // writing would follow the link to the machine's own shell, so the link goes first.
    fs::remove(sh);
    // Each start appends one empty line and then becomes the real shell with the same arguments:
    // three starts leave three lines.
    std::ofstream(sh) << "#!/bin/sh\necho >> \"$KELPD_ROOT/sim/shells.log\"\nexec /bin/sh \"$@\"\n";
    fs::permissions(sh, fs::perms::owner_all);
    // Creates or empties the tally, so an earlier count is not added and an `op` that starts no
    // shell gives 0.
    std::ofstream{tally};
    op();
    // The plain link returns before any timing, so the timed runs don't pay for the tally.
    fs::remove(sh);
    fs::create_symlink("/bin/sh", sh);
    std::ifstream in(tally);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

void BM_BringUp(benchmark::State& st) {
    hotspot::HotspotState state;
    const int shells = count_shells([&] { (void)hotspot::bring_up(state, skip_waits()); });
    g_waited = {};
    std::int64_t runs = 0;
    for (auto _ : st) {
        st.PauseTiming();
        hotspot::tear_down(state);
        st.ResumeTiming();
        if (!hotspot::bring_up(state, skip_waits())) st.SkipWithError("bring_up failed");
        ++runs;
    }
    st.counters["shell_commands"] = shells;
    st.counters["skipped_wait_ms"] =
        static_cast<double>(g_waited.count()) / static_cast<double>(runs);
    hotspot::tear_down(state);
}

void BM_TearDown(benchmark::State& st) {
    hotspot::HotspotState state;
    (void)hotspot::bring_up(state, skip_waits());
    const int shells = count_shells([&] { hotspot::tear_down(state); });
    for (auto _ : st) {
        st.PauseTiming();
        (void)hotspot::bring_up(state, skip_waits());
        st.ResumeTiming();
        hotspot::tear_down(state);
    }
    st.counters["shell_commands"] = shells;
}

void BM_ApHealthy(benchmark::State& st) {
    hotspot::HotspotState state;
    (void)hotspot::bring_up(state, skip_waits());
    const int shells = count_shells([] { benchmark::DoNotOptimize(hotspot::ap_healthy()); });
    for (auto _ : st) benchmark::DoNotOptimize(hotspot::ap_healthy());
    st.counters["shell_commands"] = shells;
    hotspot::tear_down(state);
}

// Wall time is used because the shells are child processes, whose CPU time is not counted in this
// process's own.
BENCHMARK(BM_BringUp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TearDown)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ApHealthy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!build_sim_root()) {
        std::fputs("cannot build the simulated head unit (build kelpd first)\n", stderr);
        return 1;
    }
    // The operations' event log lines would drown the report: send them to a file.
    const int saved_stderr = ::dup(STDERR_FILENO);
    // The log lies inside g_root, so remove_all deletes it too.
    const int log = ::open((g_root / "sim/bench.stderr").c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(log, STDERR_FILENO);
    benchmark::RunSpecifiedBenchmarks();
    ::dup2(saved_stderr, STDERR_FILENO);
    benchmark::Shutdown();
    fs::remove_all(g_root);
    return 0;
}
