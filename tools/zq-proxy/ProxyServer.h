#pragma once
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ClientConnection.h"
#include "EventPoll.h"
#include "ListenSocket.h"
#include "ModuleTable.h"
#include "PacketRouter.h"
#include "ProxyStats.h"

namespace zq::proxy {

class ProxyLog;
class SignalWatch;

// The single-threaded event loop: accepts clients, reads what they send in
// large batches, lets the router handle every whole packet, and sends each
// connection's queued output with one send per round.
//
// Each round: handle the ready descriptors, then settle: resume senders
// whose destinations drained, flush every connection that got output, and
// finally release the connections that were closed during the round (none
// is destroyed while another is being handled).
class ProxyServer {
public:
    explicit ProxyServer(ProxyLog& log);
    ~ProxyServer();
    ProxyServer(const ProxyServer&) = delete;
    ProxyServer& operator=(const ProxyServer&) = delete;

    ListenSocket::OpenResult Listen(uint16_t port);
    uint16_t Port() const { return m_listener.Port(); }

    // Serves until SIGINT or SIGTERM arrives on `signals`; false when the
    // event loop itself failed.
    bool Run(SignalWatch& signals);

private:
    void AcceptAll();
    void OnClientEvents(ClientConnection& conn, uint32_t events);
    void ReadAndProcess(ClientConnection& conn);
    void ProcessInput(ClientConnection& conn);
    void FlushOne(ClientConnection& conn);
    void Settle();
    void Close(ClientConnection& conn, const char* reason);
    void WakeWaiters(ClientConnection& drained);
    void Release();
    void UpdateInterest(ClientConnection& conn);
    void QueueFlush(ClientConnection& conn);
    ClientConnection* Lookup(uint64_t id) const;
    void CloseAll();

    ProxyLog& m_log;
    ProxyStats m_stats;
    ModuleTable m_modules;
    PacketRouter m_router;
    EventPoll m_poll;
    ListenSocket m_listener;
    bool m_acceptPaused = false;

    std::unordered_map<uint64_t, std::unique_ptr<ClientConnection>> m_connections;
    uint64_t m_nextId = 1;
    std::vector<uint64_t> m_flushList;   // got output this round
    std::vector<uint64_t> m_resumeList;  // held back, now free to go on
    std::vector<uint64_t> m_closeList;   // closed this round, released at its end
};

}  // namespace zq::proxy
