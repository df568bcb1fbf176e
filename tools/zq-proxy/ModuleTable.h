#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zq::proxy {

class ClientConnection;

// Which connection holds each registered module id. One slot per possible
// id, so routing a packet is a single index.
class ModuleTable {
public:
    ModuleTable();

    ClientConnection* Find(uint16_t module) const { return m_slots[module]; }
    // False when another live connection holds the id.
    bool Register(uint16_t module, ClientConnection& connection);
    // Frees the id if `connection` holds it.
    void Unregister(uint16_t module, const ClientConnection& connection);

    size_t Count() const { return m_count; }
    // Registered ids in ascending order.
    std::vector<uint16_t> Modules() const;

private:
    std::vector<ClientConnection*> m_slots;
    size_t m_count = 0;
};

}  // namespace zq::proxy
