#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>

#include "link/CmdHead.h"
#include "link/LoopBuffer.h"
#include "platform/ThreadSafety.h"
#include "platform/WakeEvent.h"

namespace zq {

// The link's send path: packets queued from any thread and put on the wire
// in batches, each batch everything queued, in one system call and straight
// from the ring, so a burst of small packets costs one call per batch rather
// than one per packet. Only who sends changes; the bytes and their order on
// the wire are the same.
//
// Threads:
// - Enqueue: any thread. A caller that finds no room sends what is queued
//   itself, or waits for the thread that is sending it: a host thread up to
//   kRoomWaitMs in all, the link thread never.
// - Flush, Open, Reset, EnterWait and LeaveWait: the link thread only.
//   Allocate and Free: the owner, while no other thread uses the queue.
// - One lock guards the state below. A thread that sends lets it go for the
//   system call, with `m_draining` set: meanwhile the socket and the bytes
//   being sent stay where they are, and others only queue behind them.
// - The link thread is woken only when it waits (between EnterWait and
//   LeaveWait) and another thread left bytes that it must send.
class SendQueue {
public:
    static constexpr uint32_t kRoomWaitMs = 1000;
    // Passes of the link thread's flush: a host that queues as fast as they
    // go cannot keep the link thread from reading and from its timer.
    static constexpr int kLinkPasses = 4;

    enum class Result {
        Queued,
        NoRoom,  // still no room, after sending or waiting
        Closed,  // no link to send on, or it closed meanwhile
        Failed,  // the socket failed while this caller sent: close the link
    };

    SendQueue() = default;
    SendQueue(const SendQueue&) = delete;
    SendQueue& operator=(const SendQueue&) = delete;

    // A ring of `capacity` bytes; `wake` (kept until Free) wakes the link
    // thread. Throws std::bad_alloc.
    void Allocate(uint32_t capacity, platform::WakeEvent* wake) ZQ_EXCLUDES(m_lock);
    void Free() ZQ_EXCLUDES(m_lock);

    // Queues header and payload (at most a packet) to go out on `socket`
    // once Open, until Reset. `linkThread`: the caller is the link thread.
    Result Enqueue(const CmdHead& head, const uint8_t* payload, uint32_t length, bool linkThread) ZQ_EXCLUDES(m_lock);
    // Sends what is queued, unless another thread is sending: the bytes
    // sent, or -1 when the socket failed.
    int32_t Flush() ZQ_EXCLUDES(m_lock);
    // Packets are taken for `socket` from now on.
    void Open(int socket) ZQ_EXCLUDES(m_lock);
    // The link closes: no more packets are taken, a thread that is sending
    // finishes its one call, what is queued is dropped and the socket
    // forgotten, so the caller may close it.
    void Reset() ZQ_EXCLUDES(m_lock);

    // Bytes wait to be sent once the socket is writable.
    bool WantsWritable() const { return m_writeInterest.load(); }
    // Around the link thread's wait. EnterWait tells whether the wait must
    // watch the socket's writability: not while another thread sends, as
    // that thread wakes the link thread if it leaves bytes behind.
    bool EnterWait();
    void LeaveWait() { m_linkWaiting.store(false, std::memory_order_relaxed); }

private:
    enum class Room { Made, None, Closed, Failed };
    Result EnqueueLocked(platform::MutexLock& guard, const CmdHead& head, const uint8_t* payload, uint32_t length,
                         bool linkThread) ZQ_REQUIRES(m_lock);
    static void LogSendFailure(int error);
    Room MakeRoom(platform::MutexLock& guard, uint32_t total, bool linkThread) ZQ_REQUIRES(m_lock);
    // Sends in at most `passes` calls, each taking all that is queued then.
    int32_t Drain(int passes, bool linkThread) ZQ_REQUIRES(m_lock);
    void WaitIdle(platform::MutexLock& guard) ZQ_REQUIRES(m_lock);
    void SetWriteInterest(bool on, bool linkThread) ZQ_REQUIRES(m_lock);
    void WakeLinkThread(bool linkThread) ZQ_REQUIRES(m_lock);

    platform::Mutex m_lock;
    std::condition_variable m_roomMade;  // a drain ended: room made, or the link failed
    std::unique_ptr<LoopBuffer> m_ring ZQ_GUARDED_BY(m_lock);
    platform::WakeEvent* m_wake ZQ_GUARDED_BY(m_lock) = nullptr;
    int m_socket ZQ_GUARDED_BY(m_lock) = -1;
    bool m_open ZQ_GUARDED_BY(m_lock) = false;
    // Counts Reset: a waiting sender learns that its link is gone.
    uint64_t m_generation ZQ_GUARDED_BY(m_lock) = 0;
    int m_failure ZQ_GUARDED_BY(m_lock) = 0;  // the error of the last failed send

    // Also read by the link thread before its wait, without the lock; changed
    // under it. Kept off the cache line of the lock, which every sender takes.
    alignas(64) std::atomic<bool> m_draining{false};  // a thread is sending
    std::atomic<bool> m_writeInterest{false};
    // Written by the link thread on every loop turn.
    std::atomic<bool> m_linkWaiting{false};
};

}  // namespace zq
