// Any bytes as a report: the reader either refuses them with a reason or
// gives records within the bounds; what it takes, written again in the
// library's layout, reads back the same; the store and the texts rendered
// from it hold what was taken.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "MetricsText.h"
#include "ReportIntake.h"
#include "ReportReader.h"
#include "ValuesJson.h"
#include "WatchStore.h"

namespace {

using namespace zq::watchd;

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

// The report as the library writes it: the last record first.
std::string LibraryText(const WatchReport& report) {
    std::string text = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<RealWatchUnit ModuleID=\"" +
                       std::to_string(report.module) + "\" MagicCode=\"840320\">\n";
    for (auto it = report.records.rbegin(); it != report.records.rend(); ++it)
        text += "   <RealWatchRecord KeyID=\"" + std::to_string(it->key) + "\" KeyValue=\"" + std::to_string(it->value) +
                "\" KeyPro=\"" + std::to_string(it->pro) + "\" KeyValueType=\"" + std::to_string(it->type) +
                "\">\n   </RealWatchRecord>\n";
    return text + "</RealWatchUnit>";
}

bool Same(const WatchReport& a, const WatchReport& b) {
    if (a.module != b.module || a.records.size() != b.records.size()) return false;
    for (size_t i = 0; i < a.records.size(); ++i) {
        const WatchRecord& x = a.records[i];
        const WatchRecord& y = b.records[i];
        if (x.key != y.key || x.value != y.value || x.pro != y.pro || x.type != y.type) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ReportLimits limits{4096, 64};
    WatchReport report;
    const ReadOutcome outcome = ReportReader(limits).Read(text, report);
    if (outcome.rejected) {
        Check(report.records.empty());
        Check(!outcome.detail.empty());
        Check(*outcome.rejected != RejectReason::TooManyKeys);
    } else {
        Check(size <= limits.maxBytes);
        Check(report.records.size() <= limits.maxRecords);
        WatchReport again;
        Check(!ReportReader().Read(LibraryText(report), again).rejected);
        Check(Same(report, again));
    }

    // Through the intake into a small store: at most its keys, each with
    // the value of the sender's last record of that key.
    WatchStore store(8, 4);
    WatchCounters counters;
    ReportIntake intake(store, counters, limits, false);
    intake.Take(1, text, 1000);
    intake.Take(1, text, 2000);
    Check(counters.reports == 2);
    Check(store.Size() <= 8);
    const auto values = store.Values();
    if (!outcome.rejected && report.records.size() <= 8 && !report.records.empty()) {
        const WatchRecord& last = report.records.back();
        const auto latest = store.History(report.module, last.key);
        Check(latest && latest->latest.value == last.value && latest->points.size() >= 2);
    }
    const std::string metrics = RenderMetrics(values, counters, 8, 3000);
    Check(!metrics.empty() && metrics.back() == '\n');
    const std::string json = RenderValuesJson(values, 3000);
    Check(json.front() == '{' && json.find("\"values\":[") != std::string::npos);
    return 0;
}
