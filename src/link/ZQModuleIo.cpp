// Reading from and writing to the link socket.
#include <algorithm>

#include "link/LinkMessages.h"
#include "link/ZQModule.h"
#include "log/Log.h"
#include "platform/LibraryClock.h"
#include "platform/Socket.h"
#include "platform/SystemError.h"

namespace zq {

// Relaxed order is enough, since the value only feeds the timer's idle and timeout checks.
void ZQModule::NoteActivity() {
    const uint32_t now = LibraryClockNow();
    if (m_lastActivity.load(std::memory_order_relaxed) != now) m_lastActivity.store(now, std::memory_order_relaxed);
}

// When the ring is full, packets are cut first instead of reading. Otherwise reads repeat until
// the ring fills, a read comes up short, a close is requested or 2000 ms have passed. Each read is
// capped at the free space and at kMaxPacketSize, then spread over the ring's two spans. For
// example, free 300 (kMaxPacketSize above that) with spans 200 and 500 reads at most 200 and then
// 100.
void ZQModule::OnCommRead() {
    NoteActivity();
    uint32_t free = m_reader->FreeSize();
    if (free == 0) {
        CutPackets();
        return;
    }
    const uint32_t start = LibraryClockNow();
    for (;;) {
        // Straight into the receive ring: no copy on the way in.
        LoopBuffer::Room room = m_reader->Room();
        const uint32_t want = std::min<uint32_t>(free, kMaxPacketSize);
        room.firstSize = std::min(room.firstSize, want);
        room.secondSize = std::min(room.secondSize, want - room.firstSize);
        size_t got = 0;
        switch (platform::ReceiveTwo(m_socket.Get(), room.first, room.firstSize, room.second, room.secondSize, got)) {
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
        // A successful read of 0 bytes is the peer's orderly close.
        if (got == 0) {
            OnCommClose();
            return;
        }
        m_reader->Commit(static_cast<uint32_t>(got));
        CutPackets();
        free = m_reader->FreeSize();
        if (m_closePending || free == 0 || got < want || LibraryClockNow() - start >= kReadBurstMs) return;
    }
}

// Counted for LinksClosedByPeer before the close is requested.
void ZQModule::OnCommClose() {
    ++m_peerCloses;
    LogFrame(kLogWarning, "%s", msg::kCommClose);
    RequestClose();
}

// A negative flush result means the socket failed, so the link is closed; any other result leaves
// the link up.
void ZQModule::OnCommWrite() {
    NoteActivity();
    if (m_send.Flush() < 0) RequestClose();
}

void ZQModule::FlushQueued() {
    if (m_send.WantsWritable() && m_socket.Valid() && !m_closePending && Status() >= CONNECTED) OnCommWrite();
}

// The status is checked first, so a link that is not connected always returns -3, even for an
// oversized packet. A null payload with a nonzero length is refused like an oversized packet.
// Queuing counts as activity, so steady sending holds back the echo.
int32_t ZQModule::SendPacket(const CmdHead& head, const uint8_t* payload, uint32_t length) {
    if (Status() < CONNECTED) return -3;
    const uint64_t total = static_cast<uint64_t>(length) + kCmdHeadSize;
    // Every receiver drops a packet above the limit, so it never goes out.
    if (total > kMaxPacketSize || (payload == nullptr && length > 0)) {
        LogFrame(kLogWarning, "%s", msg::kPacketTooBig);
        return -2;
    }
    const bool onLinkThread = std::this_thread::get_id() == m_linkThreadId.load();
    switch (m_send.Enqueue(head, payload, length, onLinkThread)) {
        case SendQueue::Result::Queued:
            NoteActivity();
            return 0;
        case SendQueue::Result::Closed:
            return -3;
        case SendQueue::Result::Failed:
            RequestClose();
            return -1;
        case SendQueue::Result::NoRoom:
            break;
    }
    LogFrame(kLogWarning, "%s", msg::kSendBufferFull);
    return -2;
}

}  // namespace zq
