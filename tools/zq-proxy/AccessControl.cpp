#include "AccessControl.h"

#include "ClientConnection.h"
#include "PeerCredentials.h"

#include <unistd.h>

namespace zq::proxy {

bool AccessControl::Reload(std::string& error) {
    AccessList list;
    if (!AccessList::Load(m_path, list, error)) return false;
    m_list = std::move(list);
    return true;
}

bool AccessControl::Allows(const ClientConnection& conn, uint16_t module, std::string& who) const {
    std::string error;
    PeerSocket peer;
    if (!QueryPeerSocket(conn.Ends(), peer, error) || !peer.found) {
        who = "a peer whose user is unknown (" + (error.empty() ? std::string("its socket is gone") : error) + ")";
        return false;
    }
    const UserIdentity user = IdentifyUser(peer.uid);
    who = "user " + user.name + " (uid " + std::to_string(peer.uid) + ")";
    return m_list.Allows(module, peer.uid, user.groups);
}

bool AccessControl::MayMonitor(const ClientConnection& conn, std::string& who) const {
    return MayMonitorWith(&m_list, conn, who);
}

bool MayMonitorWith(const AccessList* list, const ClientConnection& conn, std::string& who) {
    std::string error;
    PeerSocket peer;
    if (!QueryPeerSocket(conn.Ends(), peer, error) || !peer.found) {
        who = "a peer whose user is unknown (" + (error.empty() ? std::string("its socket is gone") : error) + ")";
        return false;
    }
    const UserIdentity user = IdentifyUser(peer.uid);
    who = "user " + user.name + " (uid " + std::to_string(peer.uid) + ")";
    if (peer.uid == 0 || peer.uid == ::geteuid()) return true;
    return list != nullptr && list->MayMonitor(peer.uid, user.groups);
}

}  // namespace zq::proxy
