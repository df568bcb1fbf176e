/*
 * Writes the JSON bodies of /api/values and /api/history by hand with the TextAppend helpers.
 * Fields writes one key's members without braces. The values array wraps each key's members in an
 * object, and the history body places them at its top level beside now and points. Every member is
 * a number, so nothing needs escaping.
 */
#include "ValuesJson.h"

#include "TextAppend.h"

namespace zq::watchd {

namespace {

void Fields(std::string& out, const KeyValueSnapshot& v, int64_t nowMs) {
    out += "\"module\":";
    AppendNumber(out, v.module);
    out += ",\"key\":";
    AppendNumber(out, v.key);
    out += ",\"value\":";
    AppendNumber(out, v.value);
    out += ",\"pro\":";
    AppendNumber(out, v.pro);
    out += ",\"type\":";
    AppendNumber(out, v.type);
    out += ",\"time\":";
    AppendSigned(out, v.timeMs);
    out += ",\"age\":";
    // Age uses the same now as the body's "now", clamped at 0: now 10000 and time 8750 give 1.250.
    AppendSeconds(out, nowMs - v.timeMs);
}

}  // namespace

std::string RenderValuesJson(const std::vector<KeyValueSnapshot>& values, int64_t nowMs) {
    std::string out;
    out.reserve(64 + values.size() * 100);
    out += "{\"now\":";
    AppendSigned(out, nowMs);
    out += ",\"values\":[";
    for (size_t i = 0; i < values.size(); ++i) {
        // The comma goes before every element except the first, so an empty snapshot gives
        // "values":[].
        out += i == 0 ? "{" : ",{";
        Fields(out, values[i], nowMs);
        out += '}';
    }
    out += "]}\n";
    return out;
}

std::string RenderHistoryJson(const KeyHistorySnapshot& history, int64_t nowMs) {
    std::string out;
    out.reserve(128 + history.points.size() * 28);
    out += "{\"now\":";
    AppendSigned(out, nowMs);
    out += ',';
    Fields(out, history.latest, nowMs);
    out += ",\"points\":[";
    for (size_t i = 0; i < history.points.size(); ++i) {
        out += i == 0 ? "[" : ",[";
        // Each point becomes a two-element array [timeMs,value], in the snapshot's order.
        AppendSigned(out, history.points[i].timeMs);
        out += ',';
        AppendNumber(out, history.points[i].value);
        out += ']';
    }
    out += "]}\n";
    return out;
}

}  // namespace zq::watchd
