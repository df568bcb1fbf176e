#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "ClientConnection.h"
#include "fabric/FabricState.h"
#include "EventPoll.h"
#include "ListenSocket.h"
#include "ModuleTable.h"
#include "MonitorHub.h"
#include "PacketRouter.h"
#include "ProxyLimits.h"
#include "ProxyStats.h"

namespace zq::proxy {

class AccessControl;
class ProxyLog;
class SignalWatch;

// The single-threaded event loop: accepts clients, reads what they send in
// large batches, lets the router handle every whole packet, and sends each
// connection's queued output with one send per round.
//
// Each round: handle the ready descriptors and the input left over from the
// last round, then settle: resume senders whose destinations drained, flush
// every connection that got output, and finally release the connections
// that were closed during the round (none is destroyed while another is
// being handled). About every 100 ms the time-outs are checked.
class ProxyServer {
public:
    ProxyServer(ProxyLog& log, const ProxyLimits& limits);
    ~ProxyServer();
    ProxyServer(const ProxyServer&) = delete;
    ProxyServer& operator=(const ProxyServer&) = delete;

    ListenSocket::OpenResult Listen(uint16_t port);
    uint16_t Port() const { return m_listener.Port(); }

    // Who may register which id; null: everyone may register any id. A
    // module registered already that the new list does not allow is
    // disconnected, as its registration would be refused now.
    void SetAccessControl(const AccessControl* access);
    // Links this proxy to other hosts and devices (from before Run).
    void SetFabric(std::unique_ptr<fabric::FabricState> fabric, uint32_t address);
    void SetAddress(uint32_t address) { m_router.SetAddress(address); }

    // Time-outs and limits from now on (the descriptor reserve stays).
    void SetLimits(const ProxyLimits& limits) { m_limits = limits; }
    // Called on SIGHUP, between two rounds.
    void SetReloadHandler(std::function<void()> reload) { m_reload = std::move(reload); }

    // Serves until SIGINT or SIGTERM arrives on `signals`; false when the
    // event loop itself failed.
    bool Run(SignalWatch& signals);

private:
    void AcceptAll();
    bool MakeRoomForOne();
    // The local user at the other end of a new connection (the kernel's
    // socket diagnostics), and how many connections one user may hold.
    std::optional<uint32_t> OwnerOf(const SocketEnds& ends) const;
    size_t PerUserLimit() const;
    bool EvictOldestUnregistered(const char* reason);
    bool EvictOldestUnregisteredOf(uint32_t owner);
    void OnClientEvents(ClientConnection& conn, uint32_t events);
    void ReadAndProcess(ClientConnection& conn);
    void ProcessInput(ClientConnection& conn);
    void NotePartial(ClientConnection& conn, bool tookAny);
    void PeerHungUp(ClientConnection& conn);
    bool PeerGone(const ClientConnection& conn) const;
    void FlushOne(ClientConnection& conn);
    void Settle();
    void RunLeftovers();
    void CheckTimes();
    void CheckOne(ClientConnection& conn);
    // Whether a time-out has run out for `conn`, and which.
    bool Expired(const ClientConnection& conn, char (&reason)[96]) const;
    void Block(ClientConnection& conn);
    bool HeldTooLong(ClientConnection& conn);
    void Close(ClientConnection& conn, const char* reason);
    void WakeWaiters(ClientConnection& drained);
    void Release();
    void UpdateInterest(ClientConnection& conn);
    void QueueFlush(ClientConnection& conn);
    void QueueOutput(ClientConnection& conn, std::span<const uint8_t> bytes);
    void PauseAccepting();
    void ResumeAccepting();
    bool HandleSignal(int signal);
    void OnFabric();
    void FabricTick();
    void WriteSummary();
    size_t LiveConnections() const { return m_connections.size() - m_closeList.size(); }
    ClientConnection* Lookup(uint64_t id) const;
    // Empties the list (what is added meanwhile goes to a new one) and calls
    // fn for each connection of it that is still there.
    template <class Fn>
    void ForEachTaken(std::vector<uint64_t>& list, Fn fn);
    void CloseAll();

    ProxyLog& m_log;
    ProxyLimits m_limits;
    ProxyStats m_stats;
    ModuleTable m_modules;
    MonitorHub m_monitors;
    PacketRouter m_router;
    EventPoll m_poll;
    ListenSocket m_listener;
    std::function<void()> m_reload;
    std::unique_ptr<fabric::FabricState> m_fabric;
    fabric::FabricLink::InboundBatch m_fabricInbound;
    std::vector<fabric::FabricLink::Event> m_fabricEvents;
    Clock::time_point m_lastSessionCheck{};

    Clock::time_point m_now = Clock::now();
    Clock::time_point m_lastCheck = m_now;
    bool m_acceptPaused = false;
    Clock::time_point m_acceptResumeAt{};
    size_t m_maxConnections = 0;
    uint64_t m_refusedAtAccept = 0;  // since the last log line about it

    std::unordered_map<uint64_t, std::unique_ptr<ClientConnection>> m_connections;
    std::set<uint64_t> m_unregistered;   // open and not registered, oldest first
    std::unordered_map<uint32_t, size_t> m_perUser;  // connections open, by local user
    uint64_t m_nextId = 1;
    std::vector<uint64_t> m_flushList;     // got output this round
    std::vector<uint64_t> m_resumeList;    // held back, now free to go on
    std::vector<uint64_t> m_leftoverList;  // whole packets left for the next round
    std::vector<uint64_t> m_closeList;     // closed this round, released at its end
};

}  // namespace zq::proxy
