#pragma once
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace zq::proxy {

class ClientConnection;

// Which connection holds each registered module id. One slot per possible
// id, so routing a packet is a single index; the ids are also kept sorted,
// so listing them costs what is registered, not all 65536 slots.
class ModuleTable {
public:
    ModuleTable();

    ClientConnection* Find(uint16_t module) const { return m_slots[module]; }
    // False when another live connection holds the id.
    bool Register(uint16_t module, ClientConnection& connection);
    // Frees the id if `connection` holds it.
    void Unregister(uint16_t module, const ClientConnection& connection);

    size_t Count() const { return m_ids.size(); }
    // The first `limit` registered ids in ascending order.
    std::vector<uint16_t> Modules(size_t limit) const;

private:
    std::vector<ClientConnection*> m_slots;
    std::set<uint16_t> m_ids;
};

}  // namespace zq::proxy
