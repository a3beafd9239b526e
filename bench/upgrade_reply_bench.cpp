// Cost of reading the store's reply: a usual patch set, the largest patch files allowed,
// and a body at the 10 MiB bound that is mostly a member the reader drops.
#include <benchmark/benchmark.h>

#include <string>

#include "upgrade/patch_set.h"
#include "upgrade/store_messages.h"

namespace {

std::string reply_with(std::size_t patch_bytes, std::size_t ignored_bytes) {
    std::string body = "{\"note\": \"" + std::string(ignored_bytes, 'n') + "\", \"patches\": {";
    const char* sep = "";
    for (std::string_view name : kelpd::upgrade::PATCH_FILES) {
        body.append(sep).append("\"").append(name).append("\": \"# kelp odex patch\\n");
        body.append(patch_bytes, 'p').append("\\nresult_sha1 0\\n\"");
        sep = ", ";
    }
    return body + "}}";
}

void read_reply(benchmark::State& state, std::size_t patch_bytes, std::size_t ignored_bytes) {
    const std::string body = reply_with(patch_bytes, ignored_bytes);
    for (auto _ : state) {
        auto set = kelpd::upgrade::read_store_reply(body);
        if (!set) state.SkipWithError(set.error().c_str());
        benchmark::DoNotOptimize(set);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_UsualReply(benchmark::State& state) { read_reply(state, 4'096, 0); }
BENCHMARK(BM_UsualReply)->Unit(benchmark::kMicrosecond);

void BM_LargestPatches(benchmark::State& state) { read_reply(state, 65'500, 0); }
BENCHMARK(BM_LargestPatches)->Unit(benchmark::kMicrosecond);

void BM_TenMebibyteReply(benchmark::State& state) {
    read_reply(state, 4'096, kelpd::upgrade::STORE_REPLY_MAX_BYTES - 20'000);
}
BENCHMARK(BM_TenMebibyteReply)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
