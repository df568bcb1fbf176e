// zq-watchd's own costs on one core, without the link: reports of 32
// records read and kept (the XML parse is most of it), and /metrics,
// /api/values rendered for 100,000 keys.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "MetricsText.h"
#include "ReportIntake.h"
#include "ValuesJson.h"
#include "WatchStore.h"

namespace {

using namespace zq::watchd;

constexpr int kRecordsPerReport = 32;

// A report as the library writes it: values of realistic width.
std::string ReportText(uint16_t module, uint32_t firstKey, uint32_t seed) {
    std::string text = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<RealWatchUnit ModuleID=\"" + std::to_string(module) +
                       "\" MagicCode=\"840320\">\n";
    for (int i = kRecordsPerReport - 1; i >= 0; --i)
        text += "   <RealWatchRecord KeyID=\"" + std::to_string(firstKey + static_cast<uint32_t>(i)) + "\" KeyValue=\"" +
                std::to_string(seed * 7919u + static_cast<uint32_t>(i) * 104729u) + "\" KeyPro=\"" +
                std::to_string(i % 4) + "\" KeyValueType=\"" + std::to_string(i % 3) + "\">\n   </RealWatchRecord>\n";
    return text + "</RealWatchUnit>";
}

// 64 modules of 32 keys each report in turn, each history at its default
// bound of 3600 points.
void RecordsIntoStore(benchmark::State& state) {
    std::vector<std::string> reports;
    for (uint32_t r = 0; r < 256; ++r) reports.push_back(ReportText(static_cast<uint16_t>(100 + r % 64), 0, r));
    WatchStore store(10000, 3600);
    WatchCounters counters;
    ReportIntake intake(store, counters, {}, false);
    size_t next = 0;
    int64_t now = 0;
    for (auto _ : state) {
        intake.Take(100, reports[next], ++now);
        next = (next + 1) % reports.size();
    }
    state.SetItemsProcessed(state.iterations() * kRecordsPerReport);
    state.counters["records_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kRecordsPerReport), benchmark::Counter::kIsRate);
}
BENCHMARK(RecordsIntoStore)->Unit(benchmark::kMicrosecond);

// A store of `keys` keys: 1000 modules of keys/1000 keys.
WatchStore& FullStore(size_t keys) {
    static WatchStore* store = nullptr;
    if (store == nullptr || store->Size() != keys) {
        delete store;
        store = new WatchStore(keys, 1);
        for (size_t i = 0; i < keys; ++i) {
            WatchReport report{static_cast<uint16_t>(i % 1000), {{static_cast<uint32_t>(i / 1000),
                                                                  static_cast<uint32_t>(i * 2654435761u), 1, 2}}};
            store->Apply(report, static_cast<int64_t>(i));
        }
    }
    return *store;
}

void MetricsFor(benchmark::State& state) {
    const WatchStore& store = FullStore(static_cast<size_t>(state.range(0)));
    WatchCounters counters;
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = RenderMetrics(store.Values(), counters, store.MaxKeys(), 1'000'000);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(MetricsFor)->Arg(100'000)->Unit(benchmark::kMillisecond);

void ValuesJsonFor(benchmark::State& state) {
    const WatchStore& store = FullStore(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        const std::string text = RenderValuesJson(store.Values(), 1'000'000);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(ValuesJsonFor)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
