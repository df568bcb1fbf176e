/*
 * Turns the Prometheus text of a /metrics page into WatchValue records, and splits an ADDR:PORT
 * string into host and port. ParseWatchMetrics reads the text line by line. ReadSample matches a
 * metric family and reads four integer labels through Label and Whole. A map keyed by module and
 * key merges value lines and age lines into one record per key, and the records come back in key
 * order. An age line updates only a key whose value line came earlier, so an age that comes before
 * its value is dropped.
 */
#include "WatchValues.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>

#include "Parse.h"

namespace zqctl {

namespace {

// Succeeds only when the whole text is a number that fits T; "", "12x" and out-of-range values all
// fail.
template <typename T>
bool Whole(std::string_view text, T& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// The value of label `name` in `{a="1",b="2"}`.
std::optional<std::string_view> Label(std::string_view labels, std::string_view name) {
    // Walks name="value" pairs in order; a value cannot contain a quote, and a pair with no
    // closing quote ends the search with no result.
    for (size_t at = 0; at < labels.size();) {
        const size_t eq = labels.find("=\"", at);
        if (eq == std::string_view::npos) break;
        const size_t close = labels.find('"', eq + 2);
        if (close == std::string_view::npos) break;
        if (labels.substr(at, eq - at) == name) return labels.substr(eq + 2, close - eq - 2);
        at = close + 1;
        if (at < labels.size() && labels[at] == ',') ++at;
    }
    return std::nullopt;
}

struct Sample {
    WatchValue id;
    std::string_view number;
};

std::optional<Sample> ReadSample(std::string_view line, std::string_view family) {
    // The family must be followed at once by '{', so a longer name such as zq_watch_value_total
    // does not match.
    if (line.substr(0, family.size()) != family || line.size() <= family.size() || line[family.size()] != '{')
        return std::nullopt;
    const size_t close = line.find("} ", family.size());
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view labels = line.substr(family.size() + 1, close - family.size() - 1);
    Sample s;
    const auto module = Label(labels, "module");
    const auto key = Label(labels, "key");
    const auto pro = Label(labels, "pro");
    const auto type = Label(labels, "type");
    if (!module || !key || !pro || !type || !Whole(*module, s.id.module) || !Whole(*key, s.id.key) ||
        !Whole(*pro, s.id.pro) || !Whole(*type, s.id.type))
        return std::nullopt;
    // The number is everything after "} ", for instance "7"; a trailing timestamp such as "7 1700"
    // makes the later parse reject the line.
    s.number = line.substr(close + 2);
    return s;
}

}  // namespace

std::vector<WatchValue> ParseWatchMetrics(std::string_view text, std::optional<uint16_t> module) {
    std::map<uint64_t, WatchValue> values;
    // Module goes in the upper 32 bits and key in the lower, so map order is module then key;
    // module 3, key 5 gives 0x0000000300000005.
    const auto id = [](const WatchValue& v) { return (static_cast<uint64_t>(v.module) << 32) | v.key; };
    while (!text.empty()) {
        // A last line with no newline runs to the end of the text.
        const size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (auto s = ReadSample(line, "zq_watch_value")) {
            if ((module && s->id.module != *module) || !Whole(s->number, s->id.value)) continue;
            WatchValue& v = values[id(s->id)];
            // A repeated value line replaces the fields but keeps any age already stored for the
            // key.
            const double age = v.ageSeconds;
            v = s->id;
            v.ageSeconds = age;
        } else if (auto a = ReadSample(line, "zq_watch_age_seconds")) {
            if (module && a->id.module != *module) continue;
            const std::string number(a->number);
            char* stop = nullptr;
            const double age = std::strtod(number.c_str(), &stop);
            // Rejects an empty number and any text left after it.
            if (stop == number.c_str() || *stop != '\0') continue;
            const auto it = values.find(id(a->id));
            if (it != values.end()) it->second.ageSeconds = age;
        }
    }
    std::vector<WatchValue> out;
    out.reserve(values.size());
    for (const auto& [key, v] : values) out.push_back(v);
    return out;
}

void ParseHttpAddress(std::string_view text, std::string& host, uint16_t& port) {
    // The last colon splits, so "[::1]:9108" gives port 9108 and host "::1" once the brackets are
    // stripped; a leading colon means an empty host.
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        throw BadInput("'" + std::string(text) + "' is not ADDR:PORT (for instance 127.0.0.1:9108)");
    port = ParsePort(text.substr(colon + 1));
    std::string_view h = text.substr(0, colon);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    host = std::string(h);
}

}  // namespace zqctl
