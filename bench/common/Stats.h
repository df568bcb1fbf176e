#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace zq::bench {

// Monotonic nanoseconds: the same clock in every process of the machine, so
// a time taken in one process can be compared with one taken in another.
inline uint64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// The value below which a share `p` (0..1) of the samples lies (nearest
// rank); 0 for no samples.
double Percentile(std::vector<double> samples, double p);
double Median(std::vector<double> samples);

// "1.23 M", "456 k": message rates for tables.
std::string Rate(double perSecond);

}  // namespace zq::bench
