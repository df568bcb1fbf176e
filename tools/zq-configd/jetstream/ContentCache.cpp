/*
 * Holds file contents by hash in insertion order and evicts the oldest once the byte budget is
 * exceeded.
 */
#include "jetstream/ContentCache.h"

namespace zq::configd {

std::optional<std::string> ContentCache::Find(const std::string& sha256) const {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_contents.find(sha256);
    if (it == m_contents.end()) return std::nullopt;
    return it->second;
}

void ContentCache::Keep(const ConfigVersion& version) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const ConfigFile& file : version.files) {
        // Contents larger than the whole budget are skipped, as are hashes already kept. An
        // entry's place in the eviction order is therefore set by its first Keep and is not
        // refreshed on reuse.
        if (file.content.size() > m_budget || !m_contents.emplace(file.sha256, file.content).second) continue;
        m_order.push_back(file.sha256);
        m_bytes += file.content.size();
        while (m_bytes > m_budget) {
            const auto oldest = m_contents.find(m_order.front());
            m_bytes -= oldest->second.size();
            m_contents.erase(oldest);
            m_order.pop_front();
        }
    }
}

}  // namespace zq::configd
