#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zq::watchd {

struct HistoryPoint {
    int64_t timeMs = 0;  // arrival, milliseconds since 1970 UTC
    uint32_t value = 0;
};

// The latest points of one key, oldest dropped first. Memory grows with the
// points actually kept, up to the bound, so quiet keys stay small.
class KeyHistory {
public:
    explicit KeyHistory(size_t capacity) : m_capacity(capacity == 0 ? 1 : capacity) {}

    void Add(HistoryPoint point);
    // Oldest first.
    std::vector<HistoryPoint> Points() const;
    size_t Size() const { return m_points.size(); }

private:
    size_t m_capacity;
    std::vector<HistoryPoint> m_points;
    size_t m_next = 0;  // once full: the oldest point, overwritten next
};

}  // namespace zq::watchd
