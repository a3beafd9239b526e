// Field codec and message costs: parse_fields throughput on the daemon's own messages and
// on a full-size payload of small fields, and the readers and builders a session calls.
#include <benchmark/benchmark.h>

#include "setup/field_codec.h"
#include "setup/message_ids.h"
#include "setup/messages.h"

using namespace kelpd;

namespace {

std::string many_small_fields(std::size_t bytes) {
    std::string payload;
    for (std::uint32_t i = 0; payload.size() + 16 < bytes; ++i) {
        setup::put_varint_field(payload, i % 8 + 1, i * 37);
        setup::put_bytes_field(payload, i % 8 + 1, "text");
    }
    return payload;
}

void parse(benchmark::State& state, const std::string& payload) {
    for (auto _ : state) benchmark::DoNotOptimize(setup::parse_fields(payload));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}

void BM_parse_fields_version_request(benchmark::State& state) {
    parse(state, setup::build_version_request());
}
BENCHMARK(BM_parse_fields_version_request);

void BM_parse_fields_64k_small_fields(benchmark::State& state) {
    // 65535 is the most a frame's two-byte length can express.
    parse(state, many_small_fields(65535));
}
BENCHMARK(BM_parse_fields_64k_small_fields);

// The same payload scanned without building the entry list: the decoder alone.
void BM_find_varint_absent_64k_small_fields(benchmark::State& state) {
    const std::string payload = many_small_fields(65535);
    for (auto _ : state) benchmark::DoNotOptimize(setup::find_varint(payload, 99));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_find_varint_absent_64k_small_fields);

void BM_read_version_response(benchmark::State& state) {
    std::string payload;
    setup::put_varint_field(payload, 1, 1);
    setup::put_varint_field(payload, 2, 7);
    setup::put_bytes_field(payload, 3, "5d3b0f7c-2a4e-4c1e-9f6a-0b2e8d4c1a77");
    setup::put_varint_field(payload, 4, 0);
    for (auto _ : state) benchmark::DoNotOptimize(setup::read_version_response(payload));
}
BENCHMARK(BM_read_version_response);

void BM_read_status_report(benchmark::State& state) {
    std::string payload;
    setup::put_varint_field(payload, 1, 0);
    setup::put_bytes_field(payload, 2, "projecting");
    for (auto _ : state)
        benchmark::DoNotOptimize(setup::read_status_report(setup::CONNECT_STATUS, payload));
}
BENCHMARK(BM_read_status_report);

void BM_build_version_request(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(setup::build_version_request());
}
BENCHMARK(BM_build_version_request);

}  // namespace

BENCHMARK_MAIN();
