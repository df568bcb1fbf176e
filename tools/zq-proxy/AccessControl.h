#pragma once
#include <cstdint>
#include <string>

#include "AccessList.h"

namespace zq::proxy {

class ClientConnection;

// The access list in force, read from its file at start and again on
// SIGHUP. A list that fails to read leaves the previous one in force.
class AccessControl {
public:
    explicit AccessControl(std::string path) : m_path(std::move(path)) {}

    const std::string& Path() const { return m_path; }
    bool Reload(std::string& error);

    // Whether the user behind `conn` may register `module`; `who` names
    // that user for the log. A peer whose user cannot be found is refused.
    bool Allows(const ClientConnection& conn, uint16_t module, std::string& who) const;
    // Whether the user behind `conn` may watch every packet: root, the
    // proxy's own user, and those the list names on a monitor line.
    bool MayMonitor(const ClientConnection& conn, std::string& who) const;

private:
    std::string m_path;
    AccessList m_list;
};

// The same for a proxy with or without an access list (null: only root and
// the proxy's own user may).
bool MayMonitorWith(const AccessList* list, const ClientConnection& conn, std::string& who);

}  // namespace zq::proxy
