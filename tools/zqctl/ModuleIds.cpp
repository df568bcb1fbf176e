/*
 * Walks the private range upward from a seeded start, wrapping at its end.
 */
#include "ModuleIds.h"

#include <algorithm>

namespace zqctl {

std::vector<uint16_t> AutoIdCandidates(uint32_t seed, size_t count) {
    constexpr uint32_t kRange = kLastAutoId - kFirstAutoId + 1u;
    std::vector<uint16_t> ids;
    // Capping the count at the range size keeps the ids distinct.
    const size_t n = std::min<size_t>(count, kRange);
    ids.reserve(n);
    for (size_t i = 0; i < n; ++i)
        ids.push_back(static_cast<uint16_t>(kFirstAutoId + (seed + i) % kRange));
    return ids;
}

}  // namespace zqctl
