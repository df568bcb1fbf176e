/*
 * Parses Prometheus exposition text line by line into a map from series (family name plus its
 * label block) to value, and stops at the first fault it finds, which it records in error. HELP
 * and TYPE lines add family names to two sets. Each sample line must name a family already in both
 * sets, and only gauge or counter types pass. Get then looks up one series and returns a fallback
 * when it is absent.
 */
#pragma once
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace zq::test {

// Prometheus text as a scraper reads it: "name{labels}" -> value. Every
// sample's family must have been introduced by # HELP and # TYPE lines;
// `error` names the first line that breaks the format.
struct PrometheusText {
    // Keyed by the whole series text, labels included, e.g.
    // zq_watch_value{module="7",key="1",pro="2",type="0"}; a repeated series keeps its last value.
    std::map<std::string, double> samples;
    std::string error;

    static PrometheusText Parse(std::string_view text) {
        PrometheusText out;
        std::set<std::string> helped;
        std::set<std::string> typed;
        // Some checks set error without a break, so that line still finishes (a bad label block
        // still stores its value); the loop then ends. Empty text gives no samples and no error.
        while (!text.empty() && out.error.empty()) {
            const size_t end = text.find('\n');
            // Every line, the last one too, must end in '\n'.
            if (end == std::string_view::npos) {
                out.error = "no line end after the last line";
                break;
            }
            const std::string line(text.substr(0, end));
            text.remove_prefix(end + 1);
            if (line.rfind("# HELP ", 0) == 0) {
                helped.insert(line.substr(7, line.find(' ', 7) - 7));
            } else if (line.rfind("# TYPE ", 0) == 0) {
                const std::string name = line.substr(7, line.find(' ', 7) - 7);
                // Skips "# TYPE ", the name and one space: for "# TYPE zq_watch_value gauge" the
                // name has 14 characters, so the type starts at 8 + 14 = 22 and reads "gauge".
                const std::string type = line.substr(8 + name.size());
                if (type != "gauge" && type != "counter") out.error = "unknown type: " + line;
                typed.insert(name);
            } else {
                // The value follows the last space. A blank line has no space and fails as a
                // sample without HELP and TYPE.
                const size_t space = line.rfind(' ');
                const std::string series = line.substr(0, space);
                // The family is the series up to '{', or the whole series when it has no labels.
                const std::string family = series.substr(0, series.find('{'));
                if (space == std::string::npos || !helped.count(family) || !typed.count(family)) {
                    out.error = "sample without # HELP and # TYPE: " + line;
                    break;
                }
                if (series.find('{') != std::string::npos && series.back() != '}') out.error = "bad labels: " + line;
                size_t used = 0;
                try {
                    // std::stod throws when the value has no leading number, which turns the line
                    // into a bad value error.
                    out.samples[series] = std::stod(line.substr(space + 1), &used);
                } catch (...) {
                    out.error = "bad value: " + line;
                }
            }
        }
        return out;
    }

    // Absent series give `missing` (-1 by default), so absence is not mistaken for a count of
    // zero.
    double Get(const std::string& series, double missing = -1) const {
        const auto it = samples.find(series);
        return it == samples.end() ? missing : it->second;
    }
};

}  // namespace zq::test
