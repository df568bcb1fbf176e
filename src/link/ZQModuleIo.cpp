// Reading from and writing to the link socket; the send path.
#include <algorithm>
#include <chrono>

#include "link/LinkMessages.h"
#include "link/ZQModule.h"
#include "log/Log.h"
#include "platform/LibraryClock.h"
#include "platform/Socket.h"
#include "platform/SystemError.h"
#include "resources/MessageCatalogue.h"

namespace zq {

void ZQModule::NoteActivity() {
    const uint32_t now = LibraryClockNow();
    if (m_lastActivity.load(std::memory_order_relaxed) != now) m_lastActivity.store(now, std::memory_order_relaxed);
}

void ZQModule::OnCommRead() {
    NoteActivity();
    uint32_t free = m_recvQueue->FreeSize();
    if (free == 0) {
        FrameReceived();
        return;
    }
    const uint32_t start = LibraryClockNow();
    for (;;) {
        // Straight into the receive queue: no copy on the way in.
        LoopBuffer::Room room = m_recvQueue->FreeRuns();
        const uint32_t want = std::min<uint32_t>(free, kMaxPacketSize);
        room.firstSize = std::min(room.firstSize, want);
        room.secondSize = std::min(room.secondSize, want - room.firstSize);
        size_t got = 0;
        switch (platform::ReceiveTwo(m_socket, room.first, room.firstSize, room.second, room.secondSize, got)) {
            case platform::IoStatus::WouldBlock:
            case platform::IoStatus::Interrupted:
                return;
            case platform::IoStatus::Failed: {
                const int error = platform::LastSystemError();
                LogFrame(kLogSysFailure, msg::kReadError, error, SysErrorText(error).c_str());
                RequestClose();
                return;
            }
            case platform::IoStatus::Done:
                break;
        }
        if (got == 0) {
            OnCommClose();
            return;
        }
        m_recvQueue->Commit(static_cast<uint32_t>(got));
        FrameReceived();
        free = m_recvQueue->FreeSize();
        if (m_closePending || free == 0 || got < want || LibraryClockNow() - start >= kReadBurstMs) return;
    }
}

void ZQModule::OnCommClose() {
    LogFrame(kLogWarning, "%s", msg::kCommClose);
    RequestClose();
}

void ZQModule::OnCommWrite() {
    int32_t drained = 0;
    {
        std::unique_lock<std::mutex> guard(m_sendLock);
        NoteActivity();
        // A host thread that is sending hands what it leaves back to this
        // thread, and wakes it if it waits.
        if (m_draining || !m_sendQueue || m_socket < 0) return;
        drained = Drain(guard, kLinkDrainPasses);
    }
    if (drained < 0) RequestClose();
}

void ZQModule::FlushQueued() {
    if (m_writeInterest && m_socket >= 0 && !m_closePending && Status() >= CONNECTED) OnCommWrite();
}

// Packets are queued here and put on the wire in batches: by the link thread
// at the end of its loop turn, or by a sender that finds the queue full. Each
// batch is everything queued, in one system call and straight from the
// queue, so a burst of small packets costs one call per batch rather than
// one per packet. Only who sends changes; the bytes and their order on the
// wire are the same.
int32_t ZQModule::SendPacket(const CmdHead& head, const uint8_t* payload, uint32_t length) {
    if (Status() < CONNECTED) return -3;
    const uint64_t total = static_cast<uint64_t>(length) + kCmdHeadSize;
    // Every receiver drops a packet above the limit, so it never goes out.
    if (total > kMaxPacketSize || (payload == nullptr && length > 0)) {
        LogFrame(kLogWarning, "%s", msg::kPacketTooBig);
        return -2;
    }
    const bool onLinkThread = std::this_thread::get_id() == m_linkThreadId.load();
    std::unique_lock<std::mutex> guard(m_sendLock);
    if (Status() < CONNECTED || !m_sendQueue || m_socket < 0) return -3;
    if (m_sendQueue->FreeSize() < total) {
        switch (MakeRoom(guard, static_cast<uint32_t>(total), onLinkThread)) {
            case Room::Made:
                break;
            case Room::LinkGone:
                return -3;
            case Room::SendFailed:
                guard.unlock();
                RequestClose();
                return -1;
            case Room::None:
                guard.unlock();
                LogFrame(kLogWarning, "%s", msg::kSendBufferFull);
                return -2;
        }
    }
    uint8_t raw[kCmdHeadSize];
    head.Encode(raw);
    m_sendQueue->Write(raw, kCmdHeadSize);
    if (length > 0) m_sendQueue->Write(payload, length);
    NoteActivity();
    SetWriteInterest(true);
    return 0;
}

ZQModule::Room ZQModule::MakeRoom(std::unique_lock<std::mutex>& guard, uint32_t total, bool onLinkThread) {
    const int socket = m_socket;
    // A host thread waits a little for room, so a burst that the receiver
    // keeps up with loses nothing; the link thread never waits.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRoomWaitMs);
    for (;;) {
        if (!m_sendQueue || m_socket != socket || Status() < CONNECTED) return Room::LinkGone;
        if (m_sendQueue->FreeSize() >= total) return Room::Made;
        if (!m_draining) {
            // Sending what is queued here costs less than waking the link
            // thread to do it and sleeping until it has.
            const int32_t sent = Drain(guard, 1);
            if (sent < 0) return Room::SendFailed;
            if (sent > 0) continue;
            // The socket is full: the link thread goes on when it drains.
        }
        if (onLinkThread) return Room::None;
        if (m_roomMade.wait_until(guard, deadline) == std::cv_status::timeout) {
            if (!m_sendQueue || m_socket != socket || Status() < CONNECTED) return Room::LinkGone;
            return m_sendQueue->FreeSize() >= total ? Room::Made : Room::None;
        }
    }
}

int32_t ZQModule::Drain(std::unique_lock<std::mutex>& guard, int passes) {
    m_draining = true;
    int32_t sum = 0;
    int failure = 0;
    for (int pass = 0;; ++pass) {
        const LoopBuffer::Runs queued = m_sendQueue->UsedRuns();
        if (queued.Size() == 0) {
            SetWriteInterest(false);
            break;
        }
        // What others queued meanwhile waits for the next drain, by the link
        // thread, for which the write interest stays set.
        if (pass == passes) break;
        // Neither the socket nor the queued bytes can go while m_draining is
        // set, and writers only add behind them.
        const int socket = m_socket;
        guard.unlock();
        size_t sent = 0;
        const platform::IoStatus status =
            platform::SendTwo(socket, queued.first, queued.firstSize, queued.second, queued.secondSize, sent);
        const int error = platform::LastSystemError();
        guard.lock();
        if (status == platform::IoStatus::Done) {
            m_sendQueue->Skip(static_cast<uint32_t>(sent));
            sum += static_cast<int32_t>(sent);
            if (sent == queued.Size()) continue;
        }
        if (status != platform::IoStatus::Failed) {
            // What stays queued goes out when the socket is writable again.
            SetWriteInterest(true);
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
    if (m_writeInterest.load() && m_wake && m_linkWaiting.load() && std::this_thread::get_id() != m_linkThreadId.load())
        m_wake->Signal();
    // Logged once the send path is free again: making the text needs memory,
    // and running out of it must not leave the path marked busy for ever.
    if (sum < 0) LogFrame(kLogSysFailure, "%s", FormatIDtoStr(MSG_SEND_FAILED, SysErrorText(failure).c_str()).c_str());
    return sum;
}

void ZQModule::WaitSendIdle(std::unique_lock<std::mutex>& guard) {
    m_roomMade.wait(guard, [this] { return !m_draining; });
}

void ZQModule::SetWriteInterest(bool on) {
    // Called under m_sendLock, so this read sees the latest change; while a
    // stream keeps the interest set, a packet costs no write to it.
    if (m_writeInterest.load(std::memory_order_relaxed) == on) return;
    const bool was = m_writeInterest.exchange(on);
    // A host thread that leaves bytes queued wakes the link thread, which
    // then waits for writability too. A link thread that is not waiting
    // reads the interest before it waits again, and needs no wake-up: a
    // stream of packets then costs no system call per batch here.
    if (on && !was && m_wake && m_linkWaiting.load() && std::this_thread::get_id() != m_linkThreadId.load())
        m_wake->Signal();
}

}  // namespace zq
