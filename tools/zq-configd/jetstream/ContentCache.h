#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "ConfigVersion.h"

namespace zq::configd {

// File contents this host made or applied lately, by their SHA-256, up to a
// budget of bytes (the oldest go first): a new version of a module fetches
// from the stream only the files that changed.
class ContentCache {
public:
    explicit ContentCache(uint64_t budget) : m_budget(budget) {}

    std::optional<std::string> Find(const std::string& sha256) const;
    // Keeps every file's content under its hash (the hash as given).
    void Keep(const ConfigVersion& version);

private:
    const uint64_t m_budget;
    mutable std::mutex m_lock;
    uint64_t m_bytes = 0;
    std::unordered_map<std::string, std::string> m_contents;
    std::deque<std::string> m_order;
};

}  // namespace zq::configd
