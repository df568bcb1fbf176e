#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "link/CmdHead.h"
#include "link/LinkStatus.h"
#include "link/PacketReader.h"
#include "link/SendQueue.h"
#include "platform/UniqueFd.h"
#include "platform/WakeEvent.h"

namespace zq {

// One module's link to the local proxy: a worker thread that connects,
// registers, keeps the link alive, sends what is queued (SendQueue) and cuts
// received bytes into packets (PacketReader) for the virtual hooks below.
//
// Threads: the link thread is the only one that waits on, reads from and
// closes the socket, and runs every hook. SendPacket may also be called on
// host threads (SendQueue states its rules). RequestClose may be called
// anywhere: it sets a flag and wakes the link thread, which closes.
class ZQModule {
public:
    static constexpr uint32_t kQueueCapacity = 12288;
    static constexpr uint32_t kConnectIntervalMs = 10000;
    static constexpr uint32_t kConnectTimeoutMs = 5000;
    static constexpr uint32_t kEchoIdleMs = 2000;
    static constexpr uint32_t kTimerMs = 100;
    static constexpr uint32_t kReadBurstMs = 2000;

    ZQModule();
    virtual ~ZQModule();

    ZQModule(const ZQModule&) = delete;
    ZQModule& operator=(const ZQModule&) = delete;

    // Lifecycle, driven by INIT_ZQ_CMDER and END_ZQ_CMDER. Init and Start
    // return true on success.
    bool InitLink(uint16_t moduleId);
    bool Start();
    void Stop();
    void Release();

    // Queues a packet; the link thread sends it at the end of its loop turn.
    // 0 queued; -1 the socket failed while this caller sent, the link is
    // being closed; -2 still no room, or the packet is larger than a packet
    // may be; -3 not connected.
    int32_t SendPacket(const CmdHead& head, const uint8_t* payload, uint32_t length);

    // Asks the link thread to close the link at the end of its loop turn.
    void RequestClose();

    LinkStatus Status() const { return m_commStatus.load(std::memory_order_acquire); }
    uint16_t ModuleId() const { return m_moduleId; }
    uint16_t ProxyPort() const { return m_proxyPort; }

    // Link events a host linked statically may ask about (it learns nothing
    // else of them): registrations the proxy refused, and links the proxy
    // closed, since InitLink.
    uint32_t RefusedRegistrations() const { return m_refusals.load(); }
    uint32_t LinksClosedByPeer() const { return m_peerCloses.load(); }

    // Transfer-failure reports, which the C interface never passes on, for a
    // host linked statically: the observer gets the undelivered packet's
    // header (errorCode set) on the link thread, before the report completes
    // a waiting request. Empty stops it. It runs under a lock this call takes
    // too, so once the call returns the old one is not running and never
    // runs again; an observer must not set one itself.
    using TransferFailureObserver = std::function<void(const CmdHead& undelivered)>;
    void ObserveTransferFailures(TransferFailureObserver observer);

    // A module without a socket (tests, fuzzing), on one thread: takes the
    // link state as given, and bytes as a read would (as many as fit, the
    // count returned), cutting and handling every whole packet.
    void AssumeStatus(LinkStatus status) { m_commStatus.store(status, std::memory_order_release); }
    uint32_t Receive(const uint8_t* bytes, uint32_t n);

    // Counters of sequence numbers and request tokens: this base draws them
    // one thread at a time, skipping 0xFFFFFFFF.
    virtual uint32_t NextSequence();
    virtual uint32_t NextToken();

protected:
    // The counters as one atomic step each, for any thread: the value, then
    // one more, wrapping from 0xFFFFFFFF to 0.
    uint32_t StepSequence() { return m_sequence.fetch_add(1, std::memory_order_relaxed); }
    uint32_t StepToken() { return m_token.fetch_add(1, std::memory_order_relaxed); }

    // Sends what is queued, if anything: at the end of a loop turn, and when
    // a hook must know its packet has gone. Link thread only.
    void FlushQueued();

    // Hooks, in the order of their slots; every one runs on the link thread
    // (the lifecycle ones on the caller's). The operations of the design are
    // all kept; the command service overrides these:
    //
    //   hook                     command service
    //   OnTimer                  runs queued requests
    //   OnRelease                drops queued requests
    //   OnCmd                    files replies, calls the host
    //   OnTransferFailed         completes the waiting request
    //   OnRegistered             (nothing to do)
    //   NextSequence, NextToken  atomic, for every thread
    //
    // The others do nothing here and are not overridden.
    virtual void OnInitialised() {}
    virtual void OnTimer() {}
    virtual int32_t OnPortRead() { return 1; }
    virtual int32_t OnInitResult() { return 1; }
    virtual void OnRelease() {}
    virtual int32_t OnStarted() { return 1; }
    virtual void OnStopping() {}
    virtual void OnLinkClosed() {}
    virtual void OnCmd(const Packet& /*packet*/) {}
    virtual void OnTransferFailed(const uint8_t* /*payload*/, uint32_t /*length*/) {}
    virtual void OnProxyCmd43983(const uint8_t* /*payload*/, uint32_t /*length*/) {}
    virtual void OnProxyCmd43984(const uint8_t* /*payload*/, uint32_t /*length*/) {}
    virtual void OnProxyCmd43985(const uint8_t* /*payload*/, uint32_t /*length*/) {}
    virtual void OnProxyCmd43986(const uint8_t* /*payload*/, uint32_t /*length*/) {}
    virtual void OnProxyCmd43990(const uint8_t* /*payload*/, uint32_t /*length*/) {}
    virtual void OnProxyCmd43992(const uint8_t* /*payload*/, uint32_t /*length*/) {}
    virtual void OnEchoReply(const uint8_t* /*payload*/, uint32_t /*length*/) {}
    virtual void OnFilesChanged(const uint8_t* /*payload*/, uint32_t /*length*/) {}
    virtual void OnRegistered(uint32_t value1, uint32_t value2) = 0;
    virtual void OnSocketChanged() {}
    virtual void OnWaitDone() {}

private:
    // Connection (link thread).
    bool CreateLinkSocket();
    int32_t Connect();
    void SettleConnect();
    void OnConnected();
    void CloseStep();
    void TimerTick();

    // I/O loop (link thread).
    void LinkThread();
    void Turn();
    void WaitStep();
    void SocketEvents(bool readable, bool writable);
    void OnCommRead();
    void OnCommClose();
    void OnCommWrite();

    // Receive dispatch (link thread).
    void CutPackets();
    void Dispatch(const Packet& packet);
    void SendRegistration();
    void SendEcho();
    void OnModuleReg_R(const uint8_t* payload, uint32_t length);
    void NoteTransferFailed(const uint8_t* payload, uint32_t length);
    void OnCmdGetModuleStatus_C(const uint8_t* payload, uint32_t length, uint16_t requester);
    // Registration, echo and status reply: local proxy addressing, option 0.
    int32_t SendBuiltIn(uint16_t dstModule, uint32_t command, const uint8_t* payload, uint32_t length);

    // Notes activity now. The clock moves every 100 ms, so most packets find
    // the time already noted and only read it: a write on every packet would
    // pull the value back and forth between the sending threads' caches.
    void NoteActivity();

    std::atomic<LinkStatus> m_commStatus{UNLINK};
    uint16_t m_moduleId = 0;
    uint16_t m_proxyPort = 0;
    // Seeded from the system tick at construction, the sequence first.
    std::atomic<uint32_t> m_sequence{0};
    std::atomic<uint32_t> m_token{0};
    std::atomic<uint32_t> m_refusals{0};
    std::atomic<uint32_t> m_peerCloses{0};
    std::mutex m_failureObserverLock;
    TransferFailureObserver m_failureObserver;

    // The socket and what the link thread waits for on it; only the link
    // thread changes either.
    platform::UniqueFd m_socket;
    std::atomic<bool> m_readInterest{false};
    std::unique_ptr<platform::WakeEvent> m_wake;
    std::atomic<bool> m_closePending{false};

    std::atomic<bool> m_running{false};
    std::thread m_thread;
    std::atomic<std::thread::id> m_linkThreadId{};

    SendQueue m_send;
    std::unique_ptr<PacketReader> m_reader;

    std::atomic<uint32_t> m_lastActivity{0};
    uint32_t m_lastConnect = 0;
    uint32_t m_lastTimer = 0;
};

}  // namespace zq
