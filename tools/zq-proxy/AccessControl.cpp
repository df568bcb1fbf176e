/*
 * Answers, for a connected local client, who its user is and whether the access list lets that
 * user register a module or watch traffic. Both questions start from PeerUser, which asks the
 * kernel for the socket owner's uid and resolves the name and groups; a peer that cannot be
 * resolved is refused. Reload swaps in a freshly parsed list only when the whole file parses.
 */
#include "AccessControl.h"

#include "ClientConnection.h"
#include "PeerCredentials.h"

#include <unistd.h>

namespace zq::proxy {

bool AccessControl::Reload(std::string& error) {
    AccessList list;
    // Parsed into a local list first, so a bad file leaves m_list as it was.
    if (!AccessList::Load(m_path, list, error)) return false;
    m_list = std::move(list);
    return true;
}

namespace {
// The user at the other end of the connection, and how the log names it;
// false, with `who` saying why, when the kernel no longer knows.
bool PeerUser(const ClientConnection& conn, uid_t& uid, UserIdentity& user, std::string& who) {
    std::string error;
    PeerSocket peer;
    if (!QueryPeerSocket(conn.Ends(), peer, error) || !peer.found) {
        // Without a kernel error the socket has simply vanished; either way `who` still gives the
        // log line something to print.
        who = "a peer whose user is unknown (" + (error.empty() ? std::string("its socket is gone") : error) + ")";
        return false;
    }
    uid = peer.uid;
    user = IdentifyUser(peer.uid);
    who = "user " + user.name + " (uid " + std::to_string(peer.uid) + ")";
    return true;
}
}  // namespace

bool AccessControl::Allows(const ClientConnection& conn, uint16_t module, std::string& who) const {
    uid_t uid = 0;
    UserIdentity user;
    // The list is consulted only when the peer's user was found.
    return PeerUser(conn, uid, user, who) && m_list.Allows(module, uid, user.groups);
}

bool AccessControl::MayMonitor(const ClientConnection& conn, std::string& who) const {
    return MayMonitorWith(&m_list, conn, who);
}

bool MayMonitorWith(const AccessList* list, const ClientConnection& conn, std::string& who) {
    uid_t uid = 0;
    UserIdentity user;
    if (!PeerUser(conn, uid, user, who)) return false;
    // Root and the proxy's own effective user may always monitor, with or without a list.
    if (uid == 0 || uid == ::geteuid()) return true;
    return list != nullptr && list->MayMonitor(uid, user.groups);
}

}  // namespace zq::proxy
