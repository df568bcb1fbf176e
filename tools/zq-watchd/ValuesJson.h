#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "WatchStore.h"

namespace zq::watchd {

// /api/values: {"now":ms,"values":[{"module":..,"key":..,"value":..,"pro":..,
// "type":..,"time":ms,"age":seconds}, ...]}.
std::string RenderValuesJson(const std::vector<KeyValueSnapshot>& values, int64_t nowMs);

// /api/history: the latest state as above plus "points":[[ms,value], ...],
// oldest first.
std::string RenderHistoryJson(const KeyHistorySnapshot& history, int64_t nowMs);

}  // namespace zq::watchd
