#include "ModuleTable.h"

namespace zq::proxy {

ModuleTable::ModuleTable() : m_slots(size_t{1} << 16, nullptr) {}

bool ModuleTable::Register(uint16_t module, ClientConnection& connection) {
    if (m_slots[module] != nullptr) return m_slots[module] == &connection;
    m_slots[module] = &connection;
    ++m_count;
    return true;
}

void ModuleTable::Unregister(uint16_t module, const ClientConnection& connection) {
    if (m_slots[module] != &connection) return;
    m_slots[module] = nullptr;
    --m_count;
}

std::vector<uint16_t> ModuleTable::Modules() const {
    std::vector<uint16_t> ids;
    ids.reserve(m_count);
    for (size_t id = 0; id < m_slots.size() && ids.size() < m_count; ++id)
        if (m_slots[id] != nullptr) ids.push_back(static_cast<uint16_t>(id));
    return ids;
}

}  // namespace zq::proxy
