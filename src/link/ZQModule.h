#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "link/CmdHead.h"
#include "link/LinkStatus.h"
#include "link/LoopBuffer.h"
#include "platform/WakeEvent.h"

namespace zq {

// One module's link to the local proxy: a worker thread that connects,
// registers, keeps the link alive, drains the send queue and cuts received
// bytes into packets for the virtual handlers below.
//
// Threads: the link thread is the only one that waits on, reads from and
// closes the socket, and runs every handler. SendPacket may also be called on
// host threads; the send path is serialised by one lock. RequestClose may be
// called anywhere: it sets a flag and wakes the link thread, which closes.
class ZQModule {
public:
    static constexpr uint32_t kQueueCapacity = 12288;
    static constexpr uint32_t kConnectIntervalMs = 10000;
    static constexpr uint32_t kConnectTimeoutMs = 5000;
    static constexpr uint32_t kEchoIdleMs = 2000;
    static constexpr uint32_t kTimerMs = 100;
    static constexpr uint32_t kReadBurstMs = 2000;
    static constexpr uint32_t kRoomWaitMs = 1000;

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
    // A caller that finds no room sends what is queued itself, or waits for
    // the thread that is sending it (a host thread up to 1000 ms in all).
    // 0 queued; -1 the socket failed while this caller sent, the link is
    // being closed; -2 still no room, or the packet is larger than a packet
    // may be; -3 not connected.
    int32_t SendPacket(const CmdHead& head, const uint8_t* payload, uint32_t length);

    // Asks the link thread to close the link at the end of its loop turn.
    void RequestClose();

    LinkStatus Status() const { return static_cast<LinkStatus>(m_commStatus.load(std::memory_order_acquire)); }
    uint16_t ModuleId() const { return m_moduleId; }
    uint16_t ProxyPort() const { return m_proxyPort; }

    // Counters of sequence numbers and request tokens; this base draws them
    // without a lock.
    virtual uint32_t NextSequence();
    virtual uint32_t NextToken();

protected:
    // Hooks, in the order of their slots.
    virtual void OnInitialised() {}
    virtual void OnTimer() {}
    virtual int32_t OnPortRead() { return 1; }
    virtual int32_t OnInitResult() { return 1; }
    virtual void OnRelease() {}
    virtual int32_t OnStarted() { return 1; }
    virtual void OnStopping() {}
    virtual void OnLinkClosed() {}
    virtual void OnCmd(const uint8_t* /*packet*/, uint32_t /*size*/) {}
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

    // The receive path, for tests that feed bytes without a socket: cuts every
    // whole packet out of the receive queue and dispatches it.
    void FrameReceived();
    uint32_t QueueReceived(const uint8_t* bytes, uint32_t n);

    // Sends what is queued, if anything: at the end of a loop turn, and when
    // a handler must know its packet has gone. Link thread only.
    void FlushQueued();

    std::atomic<int32_t> m_commStatus{UNLINK};
    // Seeded from the system tick at construction, the sequence first.
    uint32_t m_sequence = 0;
    uint32_t m_token = 0;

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

    // Send path; the caller holds m_sendLock in `guard`. Drain sends what is
    // queued with the lock released meanwhile (m_draining tells others), so
    // senders can go on queueing: in at most `passes` calls, each taking all
    // that is queued then. The bytes sent, or -1 when the socket failed.
    int32_t Drain(std::unique_lock<std::mutex>& guard, int passes);
    // Passes of the link thread's drain: a host that queues as fast as they
    // go cannot keep the link thread from reading and from its timer.
    static constexpr int kLinkDrainPasses = 4;
    enum class Room { Made, None, LinkGone, SendFailed };
    Room MakeRoom(std::unique_lock<std::mutex>& guard, uint32_t total, bool onLinkThread);
    // Waits until no thread is sending, before the socket or the queue goes.
    void WaitSendIdle(std::unique_lock<std::mutex>& guard);
    void SetWriteInterest(bool on);

    // Receive dispatch (link thread).
    void Dispatch(const uint8_t* packet, uint32_t size);
    void SendRegistration();
    void SendEcho();
    void OnModuleReg_R(const uint8_t* payload, uint32_t length);
    void OnCmdGetModuleStatus_C(const uint8_t* payload, uint32_t length, uint16_t requester);
    // Registration, echo and status reply: local proxy addressing, option 0.
    int32_t SendBuiltIn(uint16_t dstModule, uint32_t command, const uint8_t* payload, uint32_t length);

    uint16_t m_moduleId = 0;
    uint16_t m_proxyPort = 0;

    // The socket and what the link thread waits for on it. The descriptor is
    // changed only under m_sendLock, so a host thread never sends on a closed
    // or reused descriptor.
    int m_socket = -1;
    std::atomic<bool> m_readInterest{false};
    std::unique_ptr<platform::WakeEvent> m_wake;
    std::atomic<bool> m_closePending{false};

    std::atomic<bool> m_running{false};
    std::thread m_thread;
    std::atomic<std::thread::id> m_linkThreadId{};

    // Written by the link thread on every loop turn: kept off the cache line
    // of the status, counters and thread id that every sender reads.
    alignas(64) std::atomic<bool> m_linkWaiting{false};  // the link thread is in (or about to enter) its wait
    std::atomic<bool> m_writeInterest{false};
    // A thread is sending queued bytes. Changed under m_sendLock; the link
    // thread also reads it before its wait.
    std::atomic<bool> m_draining{false};

    std::mutex m_sendLock;
    std::condition_variable m_roomMade;  // a drain ended: room made, or the link failed

    std::unique_ptr<LoopBuffer> m_sendQueue;
    std::unique_ptr<LoopBuffer> m_recvQueue;
    uint8_t m_recvArea[kMaxPacketSize] = {};

    std::atomic<uint32_t> m_lastActivity{0};
    // Notes activity now. The clock moves every 100 ms, so most packets find
    // the time already noted and only read it: a write on every packet would
    // pull the value back and forth between the sending threads' caches.
    void NoteActivity();
    uint32_t m_lastConnect = 0;
    uint32_t m_lastTimer = 0;
};

}  // namespace zq
