/*
 * Builds the /metrics body as one string from a snapshot of the values and the shared counters.
 * Family writes a family's HELP and TYPE lines, KeyLabels writes the labels of one key, and
 * Counter writes a family with its single sample. Each family's samples follow its header as a
 * group, so all value lines come first and all age lines after, both loops walking the same
 * snapshot.
 */
#include "MetricsText.h"

#include "TextAppend.h"

namespace zq::watchd {

namespace {

void Family(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// The labels are numbers, so nothing needs escaping.
void KeyLabels(std::string& out, const KeyValueSnapshot& v) {
    // For module 3, key 17, pro 0 and type 1 this writes {module="3",key="17",pro="0",type="1"}
    // and a space before the sample value.
    out += "{module=\"";
    AppendNumber(out, v.module);
    out += "\",key=\"";
    AppendNumber(out, v.key);
    out += "\",pro=\"";
    AppendNumber(out, v.pro);
    out += "\",type=\"";
    AppendNumber(out, v.type);
    out += "\"} ";
}

void Counter(std::string& out, const char* name, const char* help, uint64_t value) {
    Family(out, name, "counter", help);
    out += name;
    out += ' ';
    AppendNumber(out, value);
    out += '\n';
}

}  // namespace

std::string RenderMetrics(const std::vector<KeyValueSnapshot>& values, const WatchCounters& counters, size_t maxKeys,
                          int64_t nowMs) {
    std::string out;
    // About 75 bytes a line, two lines a key.
    out.reserve(1024 + values.size() * 160);

    Family(out, "zq_watch_value", "gauge", "The latest value reported for each key of each module.");
    for (const KeyValueSnapshot& v : values) {
        out += "zq_watch_value";
        KeyLabels(out, v);
        AppendNumber(out, v.value);
        out += '\n';
    }
    Family(out, "zq_watch_age_seconds", "gauge", "Seconds since the latest report of each key.");
    for (const KeyValueSnapshot& v : values) {
        out += "zq_watch_age_seconds";
        KeyLabels(out, v);
        // Age is now minus the arrival time: 1500 ms gives 1.500, and a negative difference shows
        // as 0.000.
        AppendSeconds(out, nowMs - v.timeMs);
        out += '\n';
    }

    // Each counter is read by its own relaxed load, so the figures need not all come from one
    // instant.
    Counter(out, "zq_watch_reports_total", "Reports received, refused ones included.",
            counters.reports.load(std::memory_order_relaxed));
    Family(out, "zq_watch_rejected_total", "counter",
           "Reports refused, by reason (too_many_keys: records of new keys that found the store full).");
    // One line per reason in kAllRejectReasons, so all six labels appear even at zero.
    for (const RejectReason reason : kAllRejectReasons) {
        out += "zq_watch_rejected_total{reason=\"";
        out += ReasonName(reason);
        out += "\"} ";
        AppendNumber(out, counters.Rejected(reason));
        out += '\n';
    }
    Counter(out, "zq_watch_records_total", "Records kept.", counters.records.load(std::memory_order_relaxed));
    Counter(out, "zq_watch_unknown_attributes_total", "Attributes of reports that were ignored as unknown.",
            counters.unknownAttributes.load(std::memory_order_relaxed));
    Counter(out, "zq_watch_persist_dropped_total", "Points not written to the database (its queue was full).",
            counters.persistDropped.load(std::memory_order_relaxed));
    Counter(out, "zq_watch_http_shed_total", "HTTP connections answered 503 because every thread and waiting place was taken.",
            counters.httpShed.load(std::memory_order_relaxed));
    Family(out, "zq_watch_keys", "gauge", "Keys held.");
    out += "zq_watch_keys ";
    // The number of keys in the snapshot that was passed in, not a fresh read of the store.
    AppendNumber(out, values.size());
    out += '\n';
    Family(out, "zq_watch_keys_max", "gauge", "Keys that can be held (--max-keys).");
    out += "zq_watch_keys_max ";
    AppendNumber(out, maxKeys);
    out += '\n';
    return out;
}

}  // namespace zq::watchd
