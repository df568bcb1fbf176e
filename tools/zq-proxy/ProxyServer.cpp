#include "ProxyServer.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "AccessControl.h"
#include "PeerCredentials.h"
#include "ProxyLog.h"
#include "SignalWatch.h"

namespace zq::proxy {
namespace {

// Tags of the descriptors that are not clients; client ids count up from 1.
constexpr uint64_t kListenerTag = UINT64_MAX;
constexpr uint64_t kSignalTag = UINT64_MAX - 1;
constexpr uint64_t kFabricTag = UINT64_MAX - 2;
constexpr size_t kEventsPerWait = 256;
// Accepts per round, so a connection storm cannot starve the clients.
constexpr int kAcceptsPerRound = 64;
// Input one connection may have handled per round, so that one busy sender
// cannot hold the loop while others wait.
constexpr size_t kBatchBytes = kInputCapacity;
constexpr size_t kBatchPackets = 4096;
// How often the time-outs are looked at, and the longest wait of the loop.
constexpr auto kCheckEvery = std::chrono::milliseconds(100);
// After running out of descriptors with no way to refuse politely.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// A connection that received nothing for this long gives its buffers back.
constexpr auto kIdleBuffers = std::chrono::seconds(1);
// Idle sessions are looked for this often: a walk over all of them.
constexpr auto kSessionCheckEvery = std::chrono::seconds(1);

size_t ConnectionLimit(size_t reserved) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
    const size_t soft = static_cast<size_t>(limit.rlim_cur);
    return soft > reserved + 1 ? soft - reserved : 1;
}

long long Seconds(std::chrono::milliseconds ms) { return static_cast<long long>(ms.count() / 1000); }

}  // namespace

ProxyServer::ProxyServer(ProxyLog& log, const ProxyLimits& limits)
    : m_log(log),
      m_limits(limits),
      m_monitors([this](ClientConnection& c, std::span<const uint8_t> bytes) { QueueOutput(c, bytes); },
                 [this] { return m_stats.monitorBytes < m_limits.monitorBudget; },
                 [this] { ++m_stats.monitorCopiesDropped; }),
      m_router(m_modules, m_stats, m_log, m_limits, m_monitors, [this](ClientConnection& c) { QueueFlush(c); }) {}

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
    m_maxConnections = ConnectionLimit(m_limits.reservedDescriptors);
    return result;
}

void ProxyServer::SetAccessControl(const AccessControl* access) {
    m_router.SetAccessControl(access);
    if (access == nullptr) return;
    for (auto& [id, conn] : m_connections) {
        if (conn->closing || !conn->module) continue;
        std::string who;
        if (access->Allows(*conn, *conn->module, who)) continue;
        m_log.Revoked(conn->Id(), *conn->module, who);
        Close(*conn, "no longer allowed by the access list");
    }
}

void ProxyServer::SetFabric(std::unique_ptr<fabric::FabricState> fabric, uint32_t address) {
    m_fabric = std::move(fabric);
    m_router.SetAddress(address);
    m_router.SetFabric(m_fabric.get());
}

bool ProxyServer::Run(SignalWatch& signals) {
    if (!m_poll.Add(signals.Fd(), EPOLLIN, kSignalTag) ||
        (m_fabric && !m_poll.Add(m_fabric->Link().WakeFd(), EPOLLIN, kFabricTag))) {
        m_log.StartFailed("epoll_ctl", errno);
        return false;
    }
    std::vector<epoll_event> events(kEventsPerWait);
    for (;;) {
        int timeout = m_leftoverList.empty() ? static_cast<int>(kCheckEvery.count()) : 0;
        if (m_fabric && timeout > 0) {
            // The fabric's acknowledgements and deadlines keep their own time.
            const auto next = m_fabric->Channel().NextTick() - Clock::now();
            timeout = static_cast<int>(std::clamp<long long>(
                std::chrono::ceil<std::chrono::milliseconds>(next).count(), 0, timeout));
        }
        const int n = m_poll.Wait(events, timeout);
        if (n < 0) {
            m_log.StartFailed("epoll_wait", errno);
            CloseAll();
            return false;
        }
        m_now = Clock::now();
        m_router.SetNow(m_now);
        for (int i = 0; i < n; ++i) {
            const uint64_t tag = events[static_cast<size_t>(i)].data.u64;
            if (tag == kSignalTag) {
                if (!HandleSignal(signals.Take())) {
                    CloseAll();
                    return true;
                }
                continue;
            }
            if (tag == kListenerTag) {
                AcceptAll();
                continue;
            }
            if (tag == kFabricTag) {
                OnFabric();
                continue;
            }
            ClientConnection* conn = Lookup(tag);
            if (conn != nullptr && !conn->closing) OnClientEvents(*conn, events[static_cast<size_t>(i)].events);
        }
        RunLeftovers();
        if (m_now - m_lastCheck >= kCheckEvery) CheckTimes();
        FabricTick();
        Settle();
        // Whatever the round gave the fabric goes to its link at once.
        if (m_fabric) m_fabric->Link().Flush();
        Release();
    }
}

bool ProxyServer::HandleSignal(int signal) {
    switch (signal) {
        case 0:
            return true;
        case SIGHUP:
            m_log.Reloading();
            if (m_reload) m_reload();
            return true;
        case SIGUSR1:
            WriteSummary();
            return true;
        case SIGUSR2:
            m_log.ToggleTrace();
            return true;
        default:
            m_log.Stopping(signal);
            return false;
    }
}

void ProxyServer::OnFabric() {
    m_fabric->Link().Take(m_fabricInbound, m_fabricEvents);
    for (const fabric::FabricLink::Event& event : m_fabricEvents) {
        using Kind = fabric::FabricLink::Event::Kind;
        switch (event.kind) {
            case Kind::Up:
                m_log.Fabric(LogLevel::Info, event.text);
                break;
            case Kind::Down:
            case Kind::Refused:
                // Nobody is known to be up until heard again.
                m_fabric->Channel().LinkDown();
                m_log.Fabric(event.kind == Kind::Refused ? LogLevel::Error : LogLevel::Warning,
                             event.kind == Kind::Refused ? "cannot join: " + event.text +
                                                               "; local routing goes on, retrying"
                                                         : event.text);
                break;
            case Kind::Error:
                m_log.Fabric(LogLevel::Warning, "the NATS link reports: " + event.text);
                break;
            case Kind::InboundDropped:
                m_log.Fabric(LogLevel::Warning, event.text);
                break;
        }
    }
    using Inbound = fabric::FabricLink::Inbound;
    for (const Inbound& in : m_fabricInbound.items) {
        const std::span<uint8_t> bytes = m_fabricInbound.Bytes(in);
        switch (in.kind) {
            case Inbound::Kind::Message:
                m_router.FromFabric(in.from, bytes);
                break;
            case Inbound::Kind::Presence:
                if (const auto presence = fabric::CheckPresence(in.from, bytes))
                    m_fabric->Channel().Presence(*presence, m_now);
                else
                    m_log.FabricRefused("from " + fabric::NodeText(in.from), "not a presence announcement");
                break;
            case Inbound::Kind::BadSubject:
                m_log.FabricRefused("on " + std::string(bytes.begin(), bytes.end()), "not a subject of this node");
                break;
        }
    }
    m_router.FabricReports();
}

void ProxyServer::FabricTick() {
    if (!m_fabric || m_now < m_fabric->Channel().NextTick()) return;
    m_fabric->Channel().Tick(m_now);
    m_router.FabricReports();
}

void ProxyServer::WriteSummary() {
    size_t blocked = 0;
    size_t buffers = 0;
    for (const auto& [id, conn] : m_connections) {
        if (conn->blocked) ++blocked;
        buffers += conn->BufferBytes();
    }
    m_log.Summary(m_stats, LiveConnections(), m_unregistered.size(), m_modules.Count(), blocked, buffers,
                  m_monitors.Count());
}

void ProxyServer::AcceptAll() {
    for (int i = 0; i < kAcceptsPerRound; ++i) {
        platform::UniqueFd fd;
        SocketEnds ends;
        int error = 0;
        switch (m_listener.Accept(fd, ends, error)) {
            case ListenSocket::AcceptResult::Empty:
                return;
            case ListenSocket::AcceptResult::Skipped:
                continue;
            case ListenSocket::AcceptResult::Refused:
                // Descriptors freed this round are back next round.
                ++m_refusedAtAccept;
                ++m_stats.connectionsEvicted;
                return;
            case ListenSocket::AcceptResult::Exhausted:
                m_log.AcceptFailed(error);
                PauseAccepting();
                return;
            case ListenSocket::AcceptResult::Accepted:
                break;
        }
        // A user at its quota gets no more, and takes no room from others:
        // only its own idle connections may give way.
        const std::optional<uint32_t> owner = OwnerOf(ends);
        if (owner && m_perUser[*owner] >= PerUserLimit() && !EvictOldestUnregisteredOf(*owner)) {
            ++m_stats.connectionsRefusedPerUser;
            m_log.RefusedPerUser(*owner, PerUserLimit());
            continue;
        }
        if (!MakeRoomForOne()) {
            // Every connection is registered: the newcomer cannot be served.
            ++m_refusedAtAccept;
            ++m_stats.connectionsEvicted;
            continue;
        }
        const uint64_t id = m_nextId++;
        auto conn = std::make_unique<ClientConnection>(id, std::move(fd), ends, m_now);
        const uint32_t interest = EPOLLIN | EPOLLRDHUP;
        if (!m_poll.Add(conn->Fd(), interest, id)) {
            m_log.AcceptFailed(errno);
            continue;
        }
        conn->interest = interest;
        conn->owner = owner;
        if (owner) ++m_perUser[*owner];
        ++m_stats.connectionsAccepted;
        ++m_stats.connectionsOpen;
        m_log.Accepted(id, conn->Peer());
        m_unregistered.insert(id);
        m_connections.emplace(id, std::move(conn));
    }
}

std::optional<uint32_t> ProxyServer::OwnerOf(const SocketEnds& ends) const {
    PeerSocket peer;
    std::string error;
    if (!QueryPeerSocket(ends, peer, error) || !peer.found) return std::nullopt;
    return static_cast<uint32_t>(peer.uid);
}

size_t ProxyServer::PerUserLimit() const {
    return m_limits.maxConnectionsPerUser > 0 ? m_limits.maxConnectionsPerUser : std::max<size_t>(1, m_maxConnections / 4);
}

bool ProxyServer::MakeRoomForOne() {
    // Connections that have not registered are the ones to give way: a
    // module registers at once, a flood of idle sockets does not.
    if (m_unregistered.size() >= m_limits.maxUnregistered &&
        !EvictOldestUnregistered("too many connections waiting to register"))
        return false;
    if (LiveConnections() >= m_maxConnections && !EvictOldestUnregistered("descriptor limit near"))
        return false;
    return true;
}

bool ProxyServer::EvictOldestUnregisteredOf(uint32_t owner) {
    for (const uint64_t id : m_unregistered) {
        ClientConnection* conn = Lookup(id);
        if (conn == nullptr || conn->closing || conn->owner != owner) continue;
        ++m_stats.connectionsEvicted;
        Close(*conn, "its user holds as many connections as it may");
        m_poll.Remove(conn->Fd());
        conn->CloseSocket();
        // Counted out now: the newcomer takes its place in the quota.
        if (--m_perUser[owner] == 0) m_perUser.erase(owner);
        conn->owner.reset();
        return true;
    }
    return false;
}

bool ProxyServer::EvictOldestUnregistered(const char* reason) {
    if (m_unregistered.empty()) return false;
    ClientConnection* oldest = Lookup(*m_unregistered.begin());
    if (oldest == nullptr) {
        m_unregistered.erase(m_unregistered.begin());
        return true;
    }
    ++m_stats.connectionsEvicted;
    Close(*oldest, reason);
    // Its descriptor is what the newcomer needs, now rather than at the end
    // of the round; nothing else holds it.
    m_poll.Remove(oldest->Fd());
    oldest->CloseSocket();
    return true;
}

void ProxyServer::PauseAccepting() {
    m_acceptPaused = true;
    m_acceptResumeAt = m_now + kAcceptPause;
    m_poll.Modify(m_listener.Fd(), 0, kListenerTag);
}

void ProxyServer::ResumeAccepting() {
    if (!m_acceptPaused) return;
    m_acceptPaused = false;
    m_poll.Modify(m_listener.Fd(), EPOLLIN, kListenerTag);
}

void ProxyServer::OnClientEvents(ClientConnection& conn, uint32_t events) {
    // Output gathered this round is flushed when the round settles.
    if ((events & EPOLLOUT) != 0 && !conn.flushQueued) FlushOne(conn);
    if (conn.closing) return;
    if ((events & EPOLLIN) != 0) {
        ReadAndProcess(conn);
    } else if ((events & EPOLLRDHUP) != 0) {
        PeerHungUp(conn);
    }
    if (conn.closing) return;
    if ((events & (EPOLLHUP | EPOLLERR)) != 0) {
        // The connection is gone both ways; take what it sent before that.
        if (!conn.stalledOn && !conn.peerFinished) ReadAndProcess(conn);
        if (!conn.closing) Close(conn, "connection lost");
    }
}

void ProxyServer::PeerHungUp(ClientConnection& conn) {
    // Its input is paused, so the end of the stream cannot be read yet; but
    // the peer is gone, and a restarted module must get its id back now.
    // What it sent before is still handled when its input goes on.
    if (conn.peerHungUp) return;
    conn.peerHungUp = true;
    if (conn.module) {
        m_modules.Unregister(*conn.module, conn);
        m_log.HungUpWhilePaused(conn.Id(), *conn.module);
    }
    UpdateInterest(conn);
}

bool ProxyServer::PeerGone(const ClientConnection& conn) const {
    // A peer that closes with bytes still unsent cannot send its FIN while
    // we do not read: the kernel, which sees both ends, tells instead.
    PeerSocket peer;
    std::string error;
    return QueryPeerSocket(conn.Ends(), peer, error) && !peer.Open();
}

void ProxyServer::ReadAndProcess(ClientConnection& conn) {
    if (conn.stalledOn || conn.peerFinished) return;
    switch (conn.Read(m_now)) {
        case ClientConnection::ReadResult::Data:
        case ClientConnection::ReadResult::Full:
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
    const bool wasRegistered = conn.module.has_value();
    size_t bytes = 0;
    size_t packets = 0;
    bool tookAny = false;
    while (!conn.closing && !conn.stalledOn) {
        std::span<const uint8_t> packet;
        const FrameCheck frame = conn.PeekFrame(packet);
        if (frame == FrameCheck::NeedMore) break;
        if (frame == FrameCheck::BadMagic) {
            Close(conn, "wrong magic, not a packet stream");
            return;
        }
        if (frame == FrameCheck::TooLarge) {
            Close(conn, "impossible packet length");
            return;
        }
        if (bytes >= kBatchBytes || packets >= kBatchPackets) {
            // The rest waits for the next round, after everyone else's turn.
            if (!conn.moreQueued) {
                conn.moreQueued = true;
                m_leftoverList.push_back(conn.Id());
            }
            break;
        }
        ClientConnection* blocker = frame == FrameCheck::Complete ? m_router.Route(conn, packet)
                                                                               : m_router.RouteOversize(conn, packet);
        // A receiver that has held its senders long enough lately is not
        // waited for again: it is blocked now, and the packet refused.
        if (blocker != nullptr && blocker != &conn && !blocker->blocked && HeldTooLong(*blocker)) {
            Block(*blocker);
            blocker = frame == FrameCheck::Complete ? m_router.Route(conn, packet) : m_router.RouteOversize(conn, packet);
        }
        if (blocker != nullptr) {
            conn.stalledOn = blocker->Id();
            blocker->waiters.push_back(conn.Id());
            ++m_stats.sendersHeldBack;
            break;
        }
        conn.ConsumeInput(packet.size());
        bytes += packet.size();
        ++packets;
        tookAny = true;
    }
    if (conn.closing) return;
    if (!wasRegistered && conn.module) m_unregistered.erase(conn.Id());
    NotePartial(conn, tookAny);
    // Whatever the peer sent before it finished has been handled now.
    if (conn.peerFinished && !conn.stalledOn && !conn.moreQueued && conn.InputEmpty()) {
        Close(conn, "closed by peer");
        return;
    }
    if (conn.peerFinished && !conn.stalledOn && !conn.moreQueued) {
        // A packet cut off by the end of the stream can never complete.
        Close(conn, "closed by peer in the middle of a packet");
        return;
    }
    UpdateInterest(conn);
}

void ProxyServer::NotePartial(ClientConnection& conn, bool tookAny) {
    // Only a packet still arriving counts; one that waits for its receiver
    // or for the next round is complete.
    std::span<const uint8_t> front;
    if (conn.InputEmpty() || conn.stalledOn || conn.PeekFrame(front) != FrameCheck::NeedMore) {
        conn.partialSince.reset();
        return;
    }
    if (tookAny || !conn.partialSince) conn.partialSince = m_now;
}

void ProxyServer::RunLeftovers() {
    ForEachTaken(m_leftoverList, [this](ClientConnection& conn) {
        conn.moreQueued = false;
        if (!conn.closing && !conn.stalledOn) ProcessInput(conn);
    });
}

void ProxyServer::QueueFlush(ClientConnection& conn) {
    conn.flushQueued = true;
    m_flushList.push_back(conn.Id());
}

void ProxyServer::QueueOutput(ClientConnection& conn, std::span<const uint8_t> bytes) {
    conn.Queue(bytes, m_now);
    m_stats.OutputOf(conn.isMonitor) += bytes.size();
    if (!conn.flushQueued) QueueFlush(conn);
}

void ProxyServer::FlushOne(ClientConnection& conn) {
    const size_t before = conn.PendingOutput();
    const ClientConnection::FlushResult result = conn.Flush(m_now);
    m_stats.OutputOf(conn.isMonitor) -= before - conn.PendingOutput();
    if (result == ClientConnection::FlushResult::Failed) {
        Close(conn, "send failed");
        return;
    }
    if (conn.PendingOutput() <= kOutputLowWater) {
        conn.NoteDrained(m_now);
        if (conn.blocked) {
            conn.blocked = false;
            m_log.Unblocked(conn.Id(), conn.module, conn.refusedWhileBlocked);
        }
        WakeWaiters(conn);
    }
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
        ForEachTaken(m_resumeList, [this](ClientConnection& conn) {
            if (!conn.closing && !conn.stalledOn) ProcessInput(conn);
        });
        ForEachTaken(m_flushList, [this](ClientConnection& conn) {
            conn.flushQueued = false;
            if (!conn.closing) FlushOne(conn);
        });
    }
}

void ProxyServer::CheckTimes() {
    m_lastCheck = m_now;
    m_log.Tick(m_now);
    for (auto& [id, conn] : m_connections)
        if (!conn->closing) CheckOne(*conn);
    if (m_acceptPaused && m_now >= m_acceptResumeAt) ResumeAccepting();
    if (m_fabric && m_now - m_lastSessionCheck >= kSessionCheckEvery) {
        m_lastSessionCheck = m_now;
        m_router.ExpireSessions();
    }
    if (m_refusedAtAccept > 0) {
        m_log.RefusedAtAccept(m_refusedAtAccept);
        m_refusedAtAccept = 0;
    }
}

bool ProxyServer::Expired(const ClientConnection& conn, char (&reason)[96]) const {
    const auto since = [&](Clock::time_point t) { return std::chrono::duration_cast<ProxyLimits::Ms>(m_now - t); };
    if (!conn.module && since(conn.acceptedAt) >= m_limits.registerTimeout) {
        std::snprintf(reason, sizeof reason, "did not register within %lld s", Seconds(m_limits.registerTimeout));
    } else if (conn.partialSince && since(*conn.partialSince) >= m_limits.packetTimeout) {
        std::snprintf(reason, sizeof reason, "a packet stayed incomplete for %lld s", Seconds(m_limits.packetTimeout));
    } else if (conn.module && !conn.stalledOn && since(conn.lastInput) >= m_limits.silenceTimeout) {
        std::snprintf(reason, sizeof reason, "silent for %lld s", Seconds(m_limits.silenceTimeout));
    } else if (conn.PendingOutput() > 0 && since(conn.lastProgress) >= m_limits.stallTimeout) {
        std::snprintf(reason, sizeof reason, "took no bytes for %lld s while %zu waited for it",
                      Seconds(m_limits.stallTimeout), conn.PendingOutput());
    } else {
        return false;
    }
    return true;
}

void ProxyServer::CheckOne(ClientConnection& conn) {
    const auto since = [&](Clock::time_point t) { return std::chrono::duration_cast<ProxyLimits::Ms>(m_now - t); };
    char reason[96];
    if (Expired(conn, reason)) {
        // Time-outs judge what arrived: after a pause of the whole proxy
        // (stopped, frozen, swapped out) every socket may hold what its
        // peer sent meanwhile, and have room for what waits for it.
        if (!conn.stalledOn && !conn.peerFinished && !conn.moreQueued && conn.HasWaitingInput()) ReadAndProcess(conn);
        if (!conn.closing && conn.PendingOutput() > 0 && !conn.flushQueued) FlushOne(conn);
        if (conn.closing || !Expired(conn, reason)) return;
        ++m_stats.connectionsTimedOut;
        Close(conn, reason);
        return;
    }
    if (conn.stalledOn && !conn.peerHungUp && PeerGone(conn)) PeerHungUp(conn);
    if (!conn.blocked && conn.fullSince && HeldTooLong(conn)) Block(conn);
    if (conn.InputEmpty() && since(conn.lastInput) >= kIdleBuffers) conn.ReleaseIdleBuffers();
}

bool ProxyServer::HeldTooLong(ClientConnection& conn) {
    const auto fullFor = conn.fullSince ? m_now - *conn.fullSince : Clock::duration{};
    // Full for the grace time in one go; or starved, in all, for the grace
    // time within four times that: a receiver that takes nothing for a
    // while, then a lot, holds its senders no longer than one that never
    // drains.
    return fullFor >= m_limits.holdGrace || conn.StarvedWithin(m_now, 4 * m_limits.holdGrace) >= m_limits.holdGrace;
}

void ProxyServer::Block(ClientConnection& conn) {
    conn.blocked = true;
    conn.refusedWhileBlocked = 0;
    m_log.Blocked(conn.Id(), conn.module, conn.PendingOutput(),
                  std::chrono::duration_cast<ProxyLimits::Ms>(std::max(
                      conn.fullSince ? m_now - *conn.fullSince : Clock::duration{},
                      conn.StarvedWithin(m_now, 4 * m_limits.holdGrace))).count());
    // Its senders go on; what they held for it is refused with code 5.
    WakeWaiters(conn);
}

void ProxyServer::Close(ClientConnection& conn, const char* reason) {
    if (conn.closing) return;
    conn.closing = true;
    if (conn.module) m_modules.Unregister(*conn.module, conn);
    m_unregistered.erase(conn.Id());
    if (conn.isMonitor) m_monitors.Remove(conn);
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
        if (conn.peerFinished && conn.PendingOutput() > 0 && conn.Fd() >= 0) conn.Flush(m_now);
        m_stats.OutputOf(conn.isMonitor) -= conn.PendingOutput();
        if (conn.owner) {
            auto user = m_perUser.find(*conn.owner);
            if (user != m_perUser.end() && --user->second == 0) m_perUser.erase(user);
        }
        if (conn.Fd() >= 0) m_poll.Remove(conn.Fd());
        m_connections.erase(it);
        --m_stats.connectionsOpen;
    }
    const bool freed = !m_closeList.empty();
    m_closeList.clear();
    if (freed && m_acceptPaused) ResumeAccepting();
}

void ProxyServer::UpdateInterest(ClientConnection& conn) {
    if (conn.closing) return;
    uint32_t wanted = 0;
    if (!conn.peerFinished) {
        // A sender held back is not read: that is how it is slowed down. Its
        // close is still watched, so a dead peer is seen at once.
        if (!conn.stalledOn && !conn.moreQueued && conn.HeldInput() < kInputCapacity)
            wanted |= EPOLLIN | EPOLLRDHUP;
        else if (!conn.peerHungUp)
            wanted |= EPOLLRDHUP;
    }
    if (conn.PendingOutput() > 0) wanted |= EPOLLOUT;
    if (wanted == conn.interest) return;
    if (m_poll.Modify(conn.Fd(), wanted, conn.Id()))
        conn.interest = wanted;
    else
        Close(conn, "epoll_ctl failed");
}

template <class Fn>
void ProxyServer::ForEachTaken(std::vector<uint64_t>& list, Fn fn) {
    std::vector<uint64_t> ids;
    ids.swap(list);
    for (const uint64_t id : ids) {
        if (ClientConnection* conn = Lookup(id)) fn(*conn);
    }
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
    m_leftoverList.clear();
    Release();
}

}  // namespace zq::proxy
