// Cost of reading the store's reply: a usual patch set, the largest patch files allowed,
// and bodies at the 10 MiB bound: mostly a member the reader drops, one patch text that
// fills the body, and millions of small values.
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

void read_body(benchmark::State& state, const std::string& body) {
    for (auto _ : state) {
        auto set = kelpd::upgrade::read_store_reply(body);
        if (!set) state.SkipWithError(set.error().c_str());
        benchmark::DoNotOptimize(set);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void read_reply(benchmark::State& state, std::size_t patch_bytes, std::size_t ignored_bytes) {
    read_body(state, reply_with(patch_bytes, ignored_bytes));
}

void BM_UsualReply(benchmark::State& state) { read_reply(state, 4'096, 0); }
BENCHMARK(BM_UsualReply)->Unit(benchmark::kMicrosecond);

void BM_LargestPatches(benchmark::State& state) { read_reply(state, 65'500, 0); }
BENCHMARK(BM_LargestPatches)->Unit(benchmark::kMicrosecond);

void BM_TenMebibyteReply(benchmark::State& state) {
    read_reply(state, 4'096, kelpd::upgrade::STORE_REPLY_MAX_BYTES - 20'000);
}
BENCHMARK(BM_TenMebibyteReply)->Unit(benchmark::kMillisecond);

void BM_OneHugePatchText(benchmark::State& state) {
    std::string body = "{\"patches\": {\"androidauto-kelp.patch\": \"";
    body.append(kelpd::upgrade::STORE_REPLY_MAX_BYTES - body.size() - 4, 'p').append("\"}}");
    read_body(state, body);
}
BENCHMARK(BM_OneHugePatchText)->Unit(benchmark::kMillisecond);

void BM_MillionsOfValues(benchmark::State& state) {
    std::string body = reply_with(4'096, 0);
    body.replace(body.size() - 1, 1, ", \"note\": [0");
    while (body.size() + 4 <= kelpd::upgrade::STORE_REPLY_MAX_BYTES) body.append(",0");
    read_body(state, body.append("]}"));
}
BENCHMARK(BM_MillionsOfValues)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
