#include "link/SendQueue.h"

#include <chrono>

#include "log/Log.h"
#include "platform/Socket.h"
#include "platform/SystemError.h"
#include "resources/MessageCatalogue.h"

namespace zq {

void SendQueue::Allocate(uint32_t capacity, platform::WakeEvent* wake) {
    auto ring = std::make_unique<LoopBuffer>(capacity);
    platform::MutexLock guard(m_lock);
    m_ring = std::move(ring);
    m_wake = wake;
}

void SendQueue::Free() {
    Reset();
    platform::MutexLock guard(m_lock);
    m_ring.reset();
    m_wake = nullptr;
}

void SendQueue::Open(int socket) {
    platform::MutexLock guard(m_lock);
    m_socket = socket;
    m_open = m_ring != nullptr && socket >= 0;
}

void SendQueue::Reset() {
    {
        platform::MutexLock guard(m_lock);
        m_open = false;
        ++m_generation;
        WaitIdle(guard);
        if (m_ring) m_ring->Skip(m_ring->UsedSize());
        m_socket = -1;
        m_writeInterest = false;
    }
    m_roomMade.notify_all();
}

SendQueue::Result SendQueue::Enqueue(const CmdHead& head, const uint8_t* payload, uint32_t length, bool linkThread) {
    Result result = Result::Closed;
    int failure = 0;
    {
        platform::MutexLock guard(m_lock);
        result = EnqueueLocked(guard, head, payload, length, linkThread);
        if (result == Result::Failed) failure = m_failure;
    }
    if (result == Result::Failed) LogSendFailure(failure);
    return result;
}

SendQueue::Result SendQueue::EnqueueLocked(platform::MutexLock& guard, const CmdHead& head, const uint8_t* payload,
                                           uint32_t length, bool linkThread) {
    const uint32_t total = length + static_cast<uint32_t>(kCmdHeadSize);
    if (!m_open) return Result::Closed;
    if (m_ring->FreeSize() < total) {
        switch (MakeRoom(guard, total, linkThread)) {
            case Room::Made: break;
            case Room::None: return Result::NoRoom;
            case Room::Closed: return Result::Closed;
            case Room::Failed: return Result::Failed;
        }
    }
    uint8_t raw[kCmdHeadSize];
    head.Encode(raw);
    m_ring->Write(raw, kCmdHeadSize);
    if (length > 0) m_ring->Write(payload, length);
    SetWriteInterest(true, linkThread);
    return Result::Queued;
}

int32_t SendQueue::Flush() {
    int32_t sent = 0;
    int failure = 0;
    {
        platform::MutexLock guard(m_lock);
        // A host thread that is sending hands what it leaves back to the link
        // thread, and wakes it if it waits.
        if (m_draining || !m_ring || m_socket < 0) return 0;
        sent = Drain(kLinkPasses, true);
        if (sent < 0) failure = m_failure;
    }
    if (sent < 0) LogSendFailure(failure);
    return sent;
}

bool SendQueue::EnterWait() {
    // Announced before the interest is read: a sender that then leaves bytes
    // either is seen here or sees this and wakes the link thread.
    m_linkWaiting.store(true);
    return m_writeInterest.load() && !m_draining.load();
}

SendQueue::Room SendQueue::MakeRoom(platform::MutexLock& guard, uint32_t total, bool linkThread) {
    const uint64_t generation = m_generation;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRoomWaitMs);
    for (;;) {
        if (!m_open || m_generation != generation) return Room::Closed;
        if (m_ring->FreeSize() >= total) return Room::Made;
        if (!m_draining) {
            // Sending what is queued here costs less than waking the link
            // thread to do it and sleeping until it has.
            const int32_t sent = Drain(1, linkThread);
            if (sent < 0) return Room::Failed;
            if (sent > 0) continue;
            // The socket is full: the link thread goes on when it drains.
        }
        // A host thread waits a little for room, so a burst that the receiver
        // keeps up with loses nothing; the link thread never waits.
        if (linkThread) return Room::None;
        if (m_roomMade.wait_until(guard.Native(), deadline) == std::cv_status::timeout) {
            if (!m_open || m_generation != generation) return Room::Closed;
            return m_ring->FreeSize() >= total ? Room::Made : Room::None;
        }
    }
}

int32_t SendQueue::Drain(int passes, bool linkThread) {
    m_draining = true;
    int32_t sum = 0;
    int failure = 0;
    for (int pass = 0;; ++pass) {
        const LoopBuffer::Runs queued = m_ring->UsedRuns();
        if (queued.Size() == 0) {
            SetWriteInterest(false, linkThread);
            break;
        }
        // What others queue meanwhile waits for the next drain, by the link
        // thread, for which the write interest stays set.
        if (pass == passes) break;
        const int socket = m_socket;
        m_lock.Unlock();
        size_t sent = 0;
        const platform::IoStatus status =
            platform::SendTwo(socket, queued.first, queued.firstSize, queued.second, queued.secondSize, sent);
        const int error = platform::LastSystemError();
        m_lock.Lock();
        if (status == platform::IoStatus::Done) {
            m_ring->Skip(static_cast<uint32_t>(sent));
            sum += static_cast<int32_t>(sent);
            if (sent == queued.Size()) continue;
        }
        if (status != platform::IoStatus::Failed) {
            // What stays queued goes out when the socket is writable again.
            SetWriteInterest(true, linkThread);
            break;
        }
        failure = error;
        sum = -1;
        break;
    }
    m_draining = false;
    // Senders waiting for room learn that some was made (or that the link failed).
    m_roomMade.notify_all();
    // Bytes left behind (the socket was full, or others queued meanwhile)
    // are the link thread's; one that waits without watching the socket's
    // writability, because this drain was running, is woken.
    if (m_writeInterest.load()) WakeLinkThread(linkThread);
    if (sum < 0) m_failure = failure;
    return sum;
}

void SendQueue::LogSendFailure(int error) {
    // Logged with the lock let go: the host's log client runs no sender's
    // time, and making the text needs memory, whose lack must not leave the
    // send path marked busy.
    LogFrame(kLogSysFailure, "%s", FormatIDtoStr(MSG_SEND_FAILED, SysErrorText(error).c_str()).c_str());
}

void SendQueue::WaitIdle(platform::MutexLock& guard) {
    m_roomMade.wait(guard.Native(), [this] { return !m_draining; });
}

void SendQueue::SetWriteInterest(bool on, bool linkThread) {
    // Changed only under the lock, so this read sees the latest change;
    // while a stream keeps the interest set, a packet costs no write to it.
    if (m_writeInterest.load(std::memory_order_relaxed) == on) return;
    const bool was = m_writeInterest.exchange(on);
    // A host thread that leaves bytes queued wakes the link thread, which
    // then waits for writability too. A link thread that is not waiting
    // reads the interest before it waits again, and needs no wake-up: a
    // stream of packets then costs no system call per batch here.
    if (on && !was) WakeLinkThread(linkThread);
}

void SendQueue::WakeLinkThread(bool linkThread) {
    if (!linkThread && m_wake != nullptr && m_linkWaiting.load()) m_wake->Signal();
}

}  // namespace zq
