/*
 * Keeps the id-to-connection slots and the sorted id set in step: Register and Unregister always
 * change both together.
 */
#include "ModuleTable.h"

#include <algorithm>

namespace zq::proxy {

ModuleTable::ModuleTable() : m_slots(size_t{1} << 16, nullptr) {}

bool ModuleTable::Register(uint16_t module, ClientConnection& connection) {
    // Registering again from the holder of the id succeeds with no change; any other connection is
    // refused.
    if (m_slots[module] != nullptr) return m_slots[module] == &connection;
    m_slots[module] = &connection;
    m_ids.insert(module);
    return true;
}

void ModuleTable::Unregister(uint16_t module, const ClientConnection& connection) {
    if (m_slots[module] != &connection) return;
    m_slots[module] = nullptr;
    m_ids.erase(module);
}

std::vector<uint16_t> ModuleTable::Modules(size_t limit) const {
    std::vector<uint16_t> ids;
    ids.reserve(std::min(limit, m_ids.size()));
    for (const uint16_t id : m_ids) {
        // A limit of 0 returns an empty list.
        if (ids.size() == limit) break;
        ids.push_back(id);
    }
    return ids;
}

}  // namespace zq::proxy
