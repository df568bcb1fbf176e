#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "WatchCounters.h"
#include "WatchStore.h"

namespace zq::watchd {

// /metrics in the Prometheus text format (version 0.0.4): the value and age
// of every key, the report counters, each family with # HELP and # TYPE.
std::string RenderMetrics(const std::vector<KeyValueSnapshot>& values, const WatchCounters& counters, size_t maxKeys,
                          int64_t nowMs);

}  // namespace zq::watchd
