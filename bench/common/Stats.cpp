/*
 * Summary figures over samples and a short text for rates; both statistics take the samples by
 * value and sort their own copy.
 */
#include "common/Stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zq::bench {

double Percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const double rank = std::ceil(p * static_cast<double>(samples.size()));
    // Nearest rank: 100 samples at p 0.99 give rank 99, index 98; p 0 gives index 0; a rank past
    // the end is clamped to the last sample.
    const size_t index = rank < 1 ? 0 : std::min(samples.size() - 1, static_cast<size_t>(rank) - 1);
    return samples[index];
}

double Median(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    // An even count averages the two middle values: {1,2,3,4} gives 2.5.
    return n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

std::string Rate(double perSecond) {
    char text[32];
    // 2,500,000 prints as "2.50 M" and 1500 as "1.5 k".
    if (perSecond >= 1e6)
        std::snprintf(text, sizeof text, "%.2f M", perSecond / 1e6);
    else if (perSecond >= 1e3)
        std::snprintf(text, sizeof text, "%.1f k", perSecond / 1e3);
    else
        std::snprintf(text, sizeof text, "%.1f", perSecond);
    return text;
}

}  // namespace zq::bench
