/*
 * Gathers one run's round-trip times and prints them as a RESULT line, which RoundTripFigures
 * reads back through Field, so the key names on both sides must agree.
 */
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/ChildRole.h"
#include "common/Stats.h"

namespace zq::bench {

// Round-trip times of one run, in microseconds, and the line that reports them.
struct RoundTrips {
    std::vector<double> us;

    // Reserving up front keeps reallocation out of the timed loop.
    explicit RoundTrips(long expected) { us.reserve(static_cast<size_t>(expected)); }

    // Sent at 1,000,000 ns and back at 1,250,000 ns gives 250.0 µs; backNs must not be earlier
    // than sentNs, as the difference is unsigned.
    void Add(uint64_t sentNs, uint64_t backNs) { us.push_back(static_cast<double>(backNs - sentNs) / 1000.0); }

    std::string ResultLine(uint64_t lost) const {
        double sum = 0;
        for (double v : us) sum += v;
        char line[256];
        // Percentile at 0.0 is the smallest sample, the minimum; with no samples every figure
        // prints as 0.
        std::snprintf(line, sizeof line, "RESULT count=%zu lost=%llu p50=%.1f p99=%.1f p999=%.1f mean=%.1f min=%.1f\n",
                      us.size(), static_cast<unsigned long long>(lost), Percentile(us, 0.5), Percentile(us, 0.99),
                      Percentile(us, 0.999), us.empty() ? 0 : sum / static_cast<double>(us.size()),
                      Percentile(us, 0.0));
        return line;
    }
};

// The figures of a RESULT line, as the driver reads them back.
struct RoundTripFigures {
    bool ok = false;
    double p50 = 0, p99 = 0, p999 = 0, mean = 0, lost = 0;

    static RoundTripFigures FromLine(const std::string& line) {
        RoundTripFigures r;
        // A line with no samples marks the run not ok, so MedianOf leaves it out.
        r.ok = Field(line, "count") > 0;
        r.p50 = Field(line, "p50");
        r.p99 = Field(line, "p99");
        r.p999 = Field(line, "p999");
        r.mean = Field(line, "mean");
        r.lost = Field(line, "lost");
        return r;
    }
};

}  // namespace zq::bench
