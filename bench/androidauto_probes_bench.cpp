// Cost of the Android Auto probes that are polled every 100-250 ms: aa_connected and
// aa_listening on tables of a busy head unit (200 lines in each of tcp and tcp6), and
// aa_wired over 30 USB entries. The files are ordinary files in a temporary root; the
// RealProc cases read this machine's own /proc for the kernel's share, and walk it as the
// network check and the recorder's search do.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "androidauto/network_probe.h"
#include "androidauto/recorder.h"
#include "androidauto/tcp_probe.h"
#include "androidauto/usb_probe.h"
#include "testing/tcp_table_text.h"
#include "testing/test_root.h"

namespace {

using namespace kelpd;
using kelpd::testkit::tcp4_endpoint;
using kelpd::testkit::tcp6_endpoint;
using kelpd::testkit::tcp_line;

constexpr unsigned TABLE_LINES = 200;
constexpr unsigned USB_ENTRIES = 30;

// A mix of listeners, connections and closing sockets, none of them on AA_PORT.
std::string busy_table(bool ipv6, bool phone_last) {
    std::string table(ipv6 ? kelpd::testkit::TCP6_HEADER : kelpd::testkit::TCP_HEADER);
    auto endpoint = [&](std::uint32_t a, std::uint16_t p) {
        return ipv6 ? tcp6_endpoint(a, p) : tcp4_endpoint(a, p);
    };
    const char* states[] = {"0A", "01", "01", "01", "06", "08"};
    for (unsigned i = 0; i < TABLE_LINES; ++i) {
        const std::uint16_t port = static_cast<std::uint16_t>(i % 6 == 0 ? 8000 + i : 40000 + i);
        table +=
            tcp_line(i, endpoint(0x0100007F, port), endpoint(0x0100007F, 443 + i), states[i % 6]);
    }
    if (phone_last) {
        table += tcp_line(TABLE_LINES, endpoint(0x012BA8C0, kelpd::core::AA_PORT),
                          endpoint(0x0A2BA8C0, 50000), "01");
    }
    return table;
}

struct Fixture {
    Fixture(bool phone_connected) {
        root.write("/proc/net/tcp", busy_table(false, false));
        root.write("/proc/net/tcp6", busy_table(true, phone_connected));
        // Hubs, devices and their interface entries, as a car's USB tree shows them.
        for (unsigned i = 0; i < USB_ENTRIES; ++i) {
            const std::string entry = "/sys/bus/usb/devices/1-1." + std::to_string(i / 2);
            if (i % 2 == 0) {
                root.write(entry + "/idVendor", "0424\n");
            } else {
                root.write(entry + ":1.0/bInterfaceClass", "09\n");
            }
        }
    }
    kelpd::testkit::TestRoot root;
};

void BM_aa_connected_none(benchmark::State& state) {
    Fixture f(false);
    for (auto _ : state) benchmark::DoNotOptimize(kelpd::androidauto::aa_connected());
}
BENCHMARK(BM_aa_connected_none);

void BM_aa_connected_phone_at_end_of_tcp6(benchmark::State& state) {
    Fixture f(true);
    for (auto _ : state) benchmark::DoNotOptimize(kelpd::androidauto::aa_connected());
}
BENCHMARK(BM_aa_connected_phone_at_end_of_tcp6);

void BM_aa_listening_none(benchmark::State& state) {
    Fixture f(false);
    for (auto _ : state) benchmark::DoNotOptimize(kelpd::androidauto::aa_listening());
}
BENCHMARK(BM_aa_listening_none);

// The scan alone, on text already in memory: what is ours in the figures above.
void BM_table_scan_in_memory(benchmark::State& state) {
    const std::string tcp = busy_table(false, false);
    const std::string tcp6 = busy_table(true, false);
    auto connected = [](const kelpd::androidauto::AaSocketLine& l) { return l.state == "01"; };
    for (auto _ : state) {
        benchmark::DoNotOptimize(kelpd::androidauto::table_has_aa_socket(tcp, connected));
        benchmark::DoNotOptimize(kelpd::androidauto::table_has_aa_socket(tcp6, connected));
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * (tcp.size() + tcp6.size())));
}
BENCHMARK(BM_table_scan_in_memory);

void BM_aa_wired_30_entries(benchmark::State& state) {
    Fixture f(false);
    for (auto _ : state) benchmark::DoNotOptimize(kelpd::androidauto::aa_wired());
}
BENCHMARK(BM_aa_wired_30_entries);

void BM_aa_connected_RealProc(benchmark::State& state) {
    ::unsetenv("KELPD_ROOT");
    for (auto _ : state) benchmark::DoNotOptimize(kelpd::androidauto::aa_connected());
}
BENCHMARK(BM_aa_connected_RealProc);

void BM_aa_wired_RealSys(benchmark::State& state) {
    ::unsetenv("KELPD_ROOT");
    for (auto _ : state) benchmark::DoNotOptimize(kelpd::androidauto::aa_wired());
}
BENCHMARK(BM_aa_wired_RealSys);

// The walks of this machine's /proc: the network check finds no Android Auto, so it reads
// every entry's command line head; the recorder's search reads every whole command line.
void BM_aa_network_check_RealProc(benchmark::State& state) {
    ::unsetenv("KELPD_ROOT");
    for (auto _ : state) benchmark::DoNotOptimize(kelpd::androidauto::aa_network_check());
}
BENCHMARK(BM_aa_network_check_RealProc);

void BM_recorder_search_RealProc(benchmark::State& state) {
    ::unsetenv("KELPD_ROOT");
    for (auto _ : state) {
        benchmark::DoNotOptimize(kelpd::androidauto::recorder_running("/nowhere/aa_rec.txt"));
    }
}
BENCHMARK(BM_recorder_search_RealProc);

}  // namespace

BENCHMARK_MAIN();
