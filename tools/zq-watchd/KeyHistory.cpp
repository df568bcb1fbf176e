/*
 * Keeps a capped ring of points per key in a vector that grows on demand. Until the cap is reached
 * Add appends; after that it overwrites the oldest slot, which m_next tracks, and Points unrolls
 * the ring oldest first.
 */
#include "KeyHistory.h"

#include <algorithm>

namespace zq::watchd {

void KeyHistory::Add(HistoryPoint point) {
    if (m_points.size() < m_capacity) {
        // Doubling, but never past the bound: a full history holds no spare room.
        if (m_points.size() == m_points.capacity())
            m_points.reserve(std::min(m_capacity, std::max<size_t>(8, m_points.size() * 2)));
        m_points.push_back(point);
        return;
    }
    // Example with capacity 3: the fourth point overwrites slot 0 and m_next becomes 1, so Points
    // returns slots 1, 2, 0.
    m_points[m_next] = point;
    m_next = (m_next + 1) % m_capacity;
}

std::vector<HistoryPoint> KeyHistory::Points() const {
    std::vector<HistoryPoint> out;
    out.reserve(m_points.size());
    // Before the ring is full m_next is 0, so this copies every point and the next insert copies
    // none.
    out.insert(out.end(), m_points.begin() + static_cast<std::ptrdiff_t>(m_next), m_points.end());
    out.insert(out.end(), m_points.begin(), m_points.begin() + static_cast<std::ptrdiff_t>(m_next));
    return out;
}

}  // namespace zq::watchd
