#include "ProxyServer.h"

#include <algorithm>
#include <cerrno>

#include "ProxyLog.h"
#include "SignalWatch.h"

namespace zq::proxy {
namespace {

// Tags of the two descriptors that are not clients; client ids count up from 1.
constexpr uint64_t kListenerTag = UINT64_MAX;
constexpr uint64_t kSignalTag = UINT64_MAX - 1;
constexpr size_t kEventsPerWait = 256;
// Accepts per round, so a connection storm cannot starve the clients.
constexpr int kAcceptsPerRound = 64;

}  // namespace

ProxyServer::ProxyServer(ProxyLog& log)
    : m_log(log), m_router(m_modules, m_stats, m_log, [this](ClientConnection& c) { QueueFlush(c); }) {}

ProxyServer::~ProxyServer() { CloseAll(); }

ListenSocket::OpenResult ProxyServer::Listen(uint16_t port) {
    if (!m_poll.Valid()) {
        m_log.StartFailed("epoll_create1", errno);
        return ListenSocket::OpenResult::Failed;
    }
    int error = 0;
    const char* step = "";
    const ListenSocket::OpenResult result = m_listener.Open(port, error, step);
    if (result == ListenSocket::OpenResult::PortInUse) m_log.PortInUse(port);
    if (result == ListenSocket::OpenResult::Failed) m_log.StartFailed(step, error);
    if (result != ListenSocket::OpenResult::Listening) return result;
    if (!m_poll.Add(m_listener.Fd(), EPOLLIN, kListenerTag)) {
        m_log.StartFailed("epoll_ctl", errno);
        return ListenSocket::OpenResult::Failed;
    }
    return result;
}

bool ProxyServer::Run(SignalWatch& signals) {
    if (!m_poll.Add(signals.Fd(), EPOLLIN, kSignalTag)) {
        m_log.StartFailed("epoll_ctl", errno);
        return false;
    }
    std::vector<epoll_event> events(kEventsPerWait);
    for (;;) {
        const int n = m_poll.Wait(events, -1);
        if (n < 0) {
            m_log.StartFailed("epoll_wait", errno);
            CloseAll();
            return false;
        }
        for (int i = 0; i < n; ++i) {
            const uint64_t tag = events[static_cast<size_t>(i)].data.u64;
            if (tag == kSignalTag) {
                const int signal = signals.Take();
                if (signal == 0) continue;
                m_log.Stopping(signal);
                CloseAll();
                return true;
            }
            if (tag == kListenerTag) {
                AcceptAll();
                continue;
            }
            ClientConnection* conn = Lookup(tag);
            if (conn != nullptr && !conn->closing) OnClientEvents(*conn, events[static_cast<size_t>(i)].events);
        }
        Settle();
        Release();
    }
}

void ProxyServer::AcceptAll() {
    for (int i = 0; i < kAcceptsPerRound; ++i) {
        UniqueFd fd;
        std::string peer;
        int error = 0;
        switch (m_listener.Accept(fd, peer, error)) {
            case ListenSocket::AcceptResult::Empty:
                return;
            case ListenSocket::AcceptResult::Skipped:
                continue;
            case ListenSocket::AcceptResult::Exhausted:
                // The pending connection would wake us at once again; wait
                // until a client leaves and frees a descriptor.
                m_log.AcceptFailed(error);
                m_poll.Modify(m_listener.Fd(), 0, kListenerTag);
                m_acceptPaused = true;
                return;
            case ListenSocket::AcceptResult::Accepted:
                break;
        }
        const uint64_t id = m_nextId++;
        auto conn = std::make_unique<ClientConnection>(id, std::move(fd), std::move(peer));
        if (!m_poll.Add(conn->Fd(), EPOLLIN, id)) {
            m_log.AcceptFailed(errno);
            continue;
        }
        conn->interest = EPOLLIN;
        ++m_stats.connectionsAccepted;
        ++m_stats.connectionsOpen;
        m_log.Accepted(id, conn->Peer());
        m_connections.emplace(id, std::move(conn));
    }
}

void ProxyServer::OnClientEvents(ClientConnection& conn, uint32_t events) {
    // Output gathered this round is flushed when the round settles.
    if ((events & EPOLLOUT) != 0 && !conn.flushQueued) FlushOne(conn);
    if (conn.closing) return;
    if ((events & EPOLLIN) != 0) ReadAndProcess(conn);
    if (conn.closing) return;
    if ((events & (EPOLLHUP | EPOLLERR)) != 0) {
        // The connection is gone both ways; take what it sent before that.
        if (!conn.stalledOn && !conn.peerFinished) ReadAndProcess(conn);
        if (!conn.closing) Close(conn, "connection lost");
    }
}

void ProxyServer::ReadAndProcess(ClientConnection& conn) {
    if (conn.stalledOn || conn.peerFinished) return;
    switch (conn.Read()) {
        case ClientConnection::ReadResult::Data:
            break;
        case ClientConnection::ReadResult::PeerClosed:
            conn.peerFinished = true;
            break;
        case ClientConnection::ReadResult::WouldBlock:
            return;
        case ClientConnection::ReadResult::Failed:
            Close(conn, "read failed");
            return;
    }
    ProcessInput(conn);
}

void ProxyServer::ProcessInput(ClientConnection& conn) {
    while (!conn.closing && !conn.stalledOn) {
        std::span<const uint8_t> packet;
        const ClientConnection::Frame frame = conn.PeekFrame(packet);
        if (frame == ClientConnection::Frame::NeedMore) break;
        if (frame == ClientConnection::Frame::BadMagic) {
            Close(conn, "wrong magic, not a packet stream");
            return;
        }
        if (frame == ClientConnection::Frame::Impossible) {
            Close(conn, "impossible packet length");
            return;
        }
        ClientConnection* blocker = frame == ClientConnection::Frame::Complete ? m_router.Route(conn, packet)
                                                                               : m_router.RouteOversize(conn, packet);
        if (blocker != nullptr) {
            conn.stalledOn = blocker->Id();
            blocker->waiters.push_back(conn.Id());
            ++m_stats.sendersHeldBack;
            break;
        }
        conn.ConsumeInput(packet.size());
    }
    // Whatever the peer sent before it finished has been handled now.
    if (conn.peerFinished && !conn.stalledOn && !conn.closing) {
        Close(conn, "closed by peer");
        return;
    }
    UpdateInterest(conn);
}

void ProxyServer::QueueFlush(ClientConnection& conn) {
    conn.flushQueued = true;
    m_flushList.push_back(conn.Id());
}

void ProxyServer::FlushOne(ClientConnection& conn) {
    if (conn.Flush() == ClientConnection::FlushResult::Failed) {
        Close(conn, "send failed");
        return;
    }
    if (conn.PendingOutput() <= kOutputLowWater) WakeWaiters(conn);
    UpdateInterest(conn);
}

void ProxyServer::WakeWaiters(ClientConnection& drained) {
    for (const uint64_t id : drained.waiters) {
        ClientConnection* waiter = Lookup(id);
        if (waiter == nullptr || waiter->stalledOn != drained.Id()) continue;
        waiter->stalledOn.reset();
        m_resumeList.push_back(id);
    }
    drained.waiters.clear();
}

void ProxyServer::Settle() {
    // Resuming a sender fills output queues, flushing drains them and may
    // resume more senders; every step consumes buffered input or socket
    // space, so this ends.
    while (!m_resumeList.empty() || !m_flushList.empty()) {
        std::vector<uint64_t> resume;
        resume.swap(m_resumeList);
        for (const uint64_t id : resume) {
            ClientConnection* conn = Lookup(id);
            if (conn != nullptr && !conn->closing && !conn->stalledOn) ProcessInput(*conn);
        }
        std::vector<uint64_t> flush;
        flush.swap(m_flushList);
        for (const uint64_t id : flush) {
            ClientConnection* conn = Lookup(id);
            if (conn == nullptr) continue;
            conn->flushQueued = false;
            if (!conn->closing) FlushOne(*conn);
        }
    }
}

void ProxyServer::Close(ClientConnection& conn, const char* reason) {
    if (conn.closing) return;
    conn.closing = true;
    if (conn.module) m_modules.Unregister(*conn.module, conn);
    m_log.Closed(conn.Id(), conn.module, reason, conn.droppedUnregistered);
    // Senders held back for this connection go on; what they hold for it
    // is now undeliverable and reported as such.
    WakeWaiters(conn);
    m_closeList.push_back(conn.Id());
}

void ProxyServer::Release() {
    for (const uint64_t id : m_closeList) {
        auto it = m_connections.find(id);
        if (it == m_connections.end()) continue;
        ClientConnection& conn = *it->second;
        // A peer that only stopped sending may still read what is left for it.
        if (conn.peerFinished && conn.PendingOutput() > 0) conn.Flush();
        m_poll.Remove(conn.Fd());
        m_connections.erase(it);
        --m_stats.connectionsOpen;
    }
    const bool freed = !m_closeList.empty();
    m_closeList.clear();
    if (m_acceptPaused && freed) {
        m_acceptPaused = false;
        m_poll.Modify(m_listener.Fd(), EPOLLIN, kListenerTag);
    }
}

void ProxyServer::UpdateInterest(ClientConnection& conn) {
    if (conn.closing) return;
    uint32_t wanted = 0;
    // A sender held back is not read: that is how it is slowed down.
    if (!conn.stalledOn && !conn.peerFinished) wanted |= EPOLLIN;
    if (conn.PendingOutput() > 0) wanted |= EPOLLOUT;
    if (wanted == conn.interest) return;
    if (m_poll.Modify(conn.Fd(), wanted, conn.Id()))
        conn.interest = wanted;
    else
        Close(conn, "epoll_ctl failed");
}

ClientConnection* ProxyServer::Lookup(uint64_t id) const {
    auto it = m_connections.find(id);
    return it == m_connections.end() ? nullptr : it->second.get();
}

void ProxyServer::CloseAll() {
    for (auto& [id, conn] : m_connections)
        if (!conn->closing) Close(*conn, "proxy stopping");
    m_resumeList.clear();
    m_flushList.clear();
    Release();
}

}  // namespace zq::proxy
