// Reading from and writing to the link socket; the send path.
#include <algorithm>

#include "link/LinkMessages.h"
#include "link/ZQModule.h"
#include "log/Log.h"
#include "platform/LibraryClock.h"
#include "platform/Socket.h"
#include "platform/SystemError.h"
#include "resources/MessageCatalogue.h"

namespace zq {

void ZQModule::OnCommRead() {
    m_lastActivity = LibraryClockNow();
    uint32_t free = m_recvQueue->FreeSize();
    if (free == 0) {
        FrameReceived();
        return;
    }
    const uint32_t start = LibraryClockNow();
    for (;;) {
        const uint32_t want = std::min<uint32_t>(free, kMaxPacketSize);
        size_t got = 0;
        switch (platform::Receive(m_socket, m_recvArea, want, got)) {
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
        m_recvQueue->Write(m_recvArea, static_cast<uint32_t>(got));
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
        std::lock_guard<std::mutex> guard(m_sendLock);
        m_lastActivity = LibraryClockNow();
        drained = Drain();
    }
    // Senders waiting for room learn that some was made (or that the link failed).
    m_roomMade.notify_all();
    if (drained < 0) RequestClose();
}

void ZQModule::FlushQueued() {
    if (m_writeInterest && m_socket >= 0 && !m_closePending && Status() >= CONNECTED) OnCommWrite();
}

// Packets are queued here and put on the wire by the link thread, which sends
// everything queued in one call: a burst of small packets costs one system
// call per 8192 bytes instead of one per packet. Only what is queued changes
// hands; the bytes and their order on the wire are the same.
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
    if (m_sendQueue->FreeSize() < total && !onLinkThread) {
        // A host thread waits a little for the link thread to make room, so
        // a burst that a receiver can keep up with loses nothing.
        SetWriteInterest(true);
        const int socket = m_socket;
        m_roomMade.wait_for(guard, std::chrono::milliseconds(kRoomWaitMs), [&] {
            return !m_sendQueue || m_socket != socket || Status() < CONNECTED || m_sendQueue->FreeSize() >= total;
        });
        if (!m_sendQueue || m_socket != socket || Status() < CONNECTED) return -3;
    }
    if (m_sendQueue->FreeSize() < total) {
        guard.unlock();
        LogFrame(kLogWarning, "%s", msg::kSendBufferFull);
        return -2;
    }
    uint8_t raw[kCmdHeadSize];
    head.Encode(raw);
    m_sendQueue->Write(raw, kCmdHeadSize);
    if (length > 0) m_sendQueue->Write(payload, length);
    m_lastActivity = LibraryClockNow();
    SetWriteInterest(true);
    return 0;
}

int32_t ZQModule::Drain() {
    int32_t sum = 0;
    for (;;) {
        const uint32_t count = m_sendQueue->Peek(m_sendArea, kMaxPacketSize);
        if (count == 0) {
            SetWriteInterest(false);
            return sum;
        }
        const int32_t sent = RawSend(count);
        if (sent < 0) return -1;
        m_sendQueue->Skip(static_cast<uint32_t>(sent));
        sum += sent;
        if (sent < 1 || m_sendQueue->UsedSize() == 0) return sum;
    }
}

int32_t ZQModule::RawSend(uint32_t count) {
    size_t sent = 0;
    switch (platform::SendSome(m_socket, m_sendArea, count, sent)) {
        case platform::IoStatus::Done:
            SetWriteInterest(sent < count);
            return static_cast<int32_t>(sent);
        case platform::IoStatus::WouldBlock:
        case platform::IoStatus::Interrupted:
            // What stays queued goes out when the socket is writable again.
            SetWriteInterest(true);
            return 0;
        case platform::IoStatus::Failed:
            break;
    }
    const std::string text = FormatIDtoStr(MSG_SEND_FAILED, SysErrorText(platform::LastSystemError()).c_str());
    LogFrame(kLogSysFailure, "%s", text.c_str());
    return -1;
}

void ZQModule::SetWriteInterest(bool on) {
    const bool was = m_writeInterest.exchange(on);
    // A host thread that leaves bytes queued wakes the link thread, which
    // then waits for writability too.
    if (on && !was && m_wake && std::this_thread::get_id() != m_linkThreadId.load()) m_wake->Signal();
}

}  // namespace zq
