// Field codec and message costs: parse_fields throughput on the daemon's own messages and
// on a full-size payload of small fields, and the readers and builders a session calls.
#include <benchmark/benchmark.h>

#include "setup/field_codec.h"
#include "setup/message_ids.h"
#include "setup/messages.h"

using namespace kelpd;

namespace {

// Each round adds a number and a short text under the same field number, cycling 1 to 8: round 0
// writes field 1 with 0, round 7 field 8 with 259, round 8 field 1 again. A round starts only
// while more than 16 bytes of room remain, so for 65535 the last one starts at 65518 bytes or
// less, and a limit of 16 or below gives an empty payload.
std::string many_small_fields(std::size_t bytes) {
    std::string payload;
    for (std::uint32_t i = 0; payload.size() + 16 < bytes; ++i) {
        put_varint_field(payload, i % 8 + 1, i * 37);
        put_bytes_field(payload, i % 8 + 1, "text");
    }
    return payload;
}

// The caller builds the payload before the loop, so only parsing is timed.
void parse(benchmark::State& state, const std::string& payload) {
    for (auto _ : state) benchmark::DoNotOptimize(parse_fields(payload));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}

void BM_parse_fields_version_request(benchmark::State& state) {
    parse(state, build_version_request());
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
    // The payload's field numbers stop at 8, so 99 never matches and no early hit can shorten the
    // scan.
    for (auto _ : state) benchmark::DoNotOptimize(find_varint(payload, 99));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_find_varint_absent_64k_small_fields);

void BM_read_version_response(benchmark::State& state) {
    std::string payload;
    put_varint_field(payload, 1, 1);
    put_varint_field(payload, 2, 7);
    put_bytes_field(payload, 3, "5d3b0f7c-2a4e-4c1e-9f6a-0b2e8d4c1a77");
    put_varint_field(payload, 4, 0);
    // Encoding happened once above, leaving only the reader in the figure.
    for (auto _ : state) benchmark::DoNotOptimize(read_version_response(payload));
}
BENCHMARK(BM_read_version_response);

void BM_read_status_report(benchmark::State& state) {
    std::string payload;
    put_varint_field(payload, 1, 0);
    put_bytes_field(payload, 2, "projecting");
    // The message ID goes in as an argument because the payload holds just the two fields.
    for (auto _ : state) benchmark::DoNotOptimize(read_status_report(CONNECT_STATUS, payload));
}
BENCHMARK(BM_read_status_report);

void BM_build_version_request(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(build_version_request());
}
BENCHMARK(BM_build_version_request);

}  // namespace

BENCHMARK_MAIN();
