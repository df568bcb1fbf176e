/*
 * Asks the kernel's socket diagnostics over netlink which local user owns the client end of an
 * accepted loopback TCP connection and what state it is in, then turns a user id into a name and a
 * group list. QueryPeerSocket sends one SOCK_DIAG_BY_FAMILY request for an IPv4 TCP socket keyed
 * by the connection's two ends and reads one reply datagram. IdentifyUser looks up the password
 * entry and the user's groups. The uid that the first yields is what the second takes.
 */
#include "PeerCredentials.h"

#include <grp.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/UniqueFd.h"

namespace zq::proxy {

bool QueryPeerSocket(const SocketEnds& ends, PeerSocket& peer, std::string& error) {
    // Reset first, so every return, even a failing one, leaves found false unless a matching
    // socket was read.
    peer = PeerSocket{};
    platform::UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd.Valid()) {
        error = std::string("socket diagnostics unavailable: ") + std::strerror(errno);
        return false;
    }
    struct {
        nlmsghdr head;
        inet_diag_req_v2 req;
    } request{};
    request.head.nlmsg_len = sizeof request;
    request.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.head.nlmsg_flags = NLM_F_REQUEST;
    request.req.sdiag_family = AF_INET;
    request.req.sdiag_protocol = IPPROTO_TCP;
    // All bits set matches the socket in any TCP state, so a peer that is closing is still found
    // and its state reported.
    request.req.idiag_states = ~0u;
    // The peer's socket: its source is the address we accepted from.
    request.req.id.idiag_sport = ends.peer.sin_port;
    request.req.id.idiag_dport = ends.local.sin_port;
    request.req.id.idiag_src[0] = ends.peer.sin_addr.s_addr;
    request.req.id.idiag_dst[0] = ends.local.sin_addr.s_addr;
    // No cookie is known here, so the kernel matches on the addresses and ports alone.
    request.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.Get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        error = std::string("socket diagnostics request failed: ") + std::strerror(errno);
        return false;
    }
    alignas(nlmsghdr) char reply[8192];
    const ssize_t got = ::recv(fd.Get(), reply, sizeof reply, 0);
    if (got < 0) {
        error = std::string("socket diagnostics reply failed: ") + std::strerror(errno);
        return false;
    }
    auto* head = reinterpret_cast<nlmsghdr*>(reply);
    size_t left = static_cast<size_t>(got);
    for (; NLMSG_OK(head, left); head = NLMSG_NEXT(head, left)) {
        if (head->nlmsg_type == NLMSG_ERROR) {
            const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(head));
            // ENOENT means no socket has these ends: the question itself succeeded, and peer.found
            // stays false.
            if (failure->error == -ENOENT) return true;
            error = std::string("socket diagnostics: ") + std::strerror(-failure->error);
            return false;
        }
        // Skip anything that is not a diagnostics answer or is too short to hold an inet_diag_msg;
        // the first message that qualifies decides the answer.
        if (head->nlmsg_type != SOCK_DIAG_BY_FAMILY || head->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            continue;
        const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(head));
        peer.found = true;
        peer.uid = static_cast<uid_t>(msg->idiag_uid);
        peer.state = msg->idiag_state;
        return true;
    }
    error = "no answer from socket diagnostics";
    return false;
}

UserIdentity IdentifyUser(uid_t uid) {
    UserIdentity identity{"uid " + std::to_string(uid), {}};
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(uid, &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr) return identity;
    identity.name = found->pw_name;
    // getgrouplist returns -1 when the array is too small and sets count to the number needed, so
    // the second call with that size gets them all; a user in 70 groups makes the first call set
    // count to 70.
    int count = 64;
    identity.groups.resize(static_cast<size_t>(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, identity.groups.data(), &count) < 0) {
        identity.groups.resize(static_cast<size_t>(count));
        ::getgrouplist(found->pw_name, found->pw_gid, identity.groups.data(), &count);
    }
    // count holds the groups written; the clamp keeps a negative count from turning into a huge
    // size.
    identity.groups.resize(static_cast<size_t>(std::max(count, 0)));
    return identity;
}

}  // namespace zq::proxy
