#pragma once
#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ByteQueue.h"
#include "link/CmdHead.h"
#include "platform/UniqueFd.h"

namespace zq::proxy {

using Clock = std::chrono::steady_clock;

// Largest packet the proxy waits for before throwing it away. A packet over
// the protocol's limit but within this one is dropped and reported to its
// sender; a header that announces more can only mean garbage on the stream.
constexpr size_t kMaxDiscardedPacket = 65536;
// What one read may fill; large, so one read takes many packets at once.
constexpr size_t kInputCapacity = 2 * kMaxDiscardedPacket;
// Pending output at which senders to this connection are held back, and the
// level it must drain to before they go on.
constexpr size_t kOutputHighWater = 512 * 1024;
constexpr size_t kOutputLowWater = 128 * 1024;
// Past the output budget, what a receiver may still hold and be sent more:
// one that keeps its queue this short is served as ever.
constexpr size_t kOverBudgetAllowance = 16 * 1024;
// The kernel's send buffer of each client socket (it doubles the value). It
// is part of what a stuck receiver costs, outside the output budget, so it
// is kept to what a fast receiver needs: at 32 KiB the local route fell to
// a two-hundredth of its rate, at 64 KiB 4 KiB packets lost 14 %.
constexpr int kSocketSendBuffer = 128 * 1024;
// A full receiver that takes nothing for this long starves its senders: one
// that reads steadily, only slower than its sender, is backpressure; one that
// reads nothing for a while, then a lot, is not.
constexpr auto kStarvingGap = std::chrono::milliseconds(100);

// The two ends of an accepted TCP connection, as the kernel names them.
struct SocketEnds {
    sockaddr_in local{};
    sockaddr_in peer{};
};

// One accepted client: its socket, what it sent that is not handled yet,
// what waits to be sent to it, and its place in the routing. Buffers are
// taken when bytes arrive and given back when the connection idles.
class ClientConnection {
public:
    ClientConnection(uint64_t id, platform::UniqueFd fd, const SocketEnds& ends, Clock::time_point now);

    uint64_t Id() const { return m_id; }
    int Fd() const { return m_fd.Get(); }
    const std::string& Peer() const { return m_peer; }
    const SocketEnds& Ends() const { return m_ends; }

    enum class ReadResult { Data, WouldBlock, PeerClosed, Failed, Full };
    // One receive into the free space of the input queue.
    ReadResult Read(Clock::time_point now);

    // Looks at the front of the input without taking anything, with the
    // library's check: Complete and Oversize (over the protocol's limit,
    // held whole) give the packet in `packet`; TooLarge is a header that
    // announces more than any packet we would wait for.
    FrameCheck PeekFrame(std::span<const uint8_t>& packet) const;
    void ConsumeInput(size_t n) { m_in.Consume(n); }
    bool InputEmpty() const { return m_in.Empty(); }
    // The socket holds bytes not read yet.
    bool HasWaitingInput() const;
    size_t HeldInput() const { return m_in.Size(); }

    // Adds to the output.
    void Queue(std::span<const uint8_t> bytes, Clock::time_point now);
    size_t PendingOutput() const { return m_out.Size(); }
    bool OutputFull() const { return m_out.Size() >= kOutputHighWater; }

    enum class FlushResult { Done, Pending, Failed };
    // One send of everything pending.
    FlushResult Flush(Clock::time_point now);

    // Closes the socket before the connection itself goes, to free its
    // descriptor at once.
    void CloseSocket() { m_fd.Reset(); }

    // Gives idle buffers back.
    void ReleaseIdleBuffers();
    size_t BufferBytes() const { return m_in.Capacity() + m_out.Capacity(); }

    // Routing state.
    std::optional<uint32_t> owner;          // the local user at the other end, when known
    std::optional<uint16_t> module;         // registered module id
    bool closing = false;                   // closes at the end of this round
    bool peerFinished = false;              // peer sent its last byte (read EOF)
    bool peerHungUp = false;                // peer's close seen while its input was paused
    std::optional<uint64_t> stalledOn;      // waits for this connection's output to drain
    std::vector<uint64_t> waiters;          // connections waiting for our output to drain
    uint32_t interest = 0;                  // events registered with the poll
    bool flushQueued = false;               // already on the round's flush list
    bool moreQueued = false;                // already on the list of input left for the next round
    bool isMonitor = false;                 // gets a copy of every routed packet
    uint64_t droppedUnregistered = 0;       // packets sent before registering
    uint64_t droppedForged = 0;             // packets naming another module as sender

    // Time-keeping, for the time-outs and the blocked state.
    Clock::time_point acceptedAt;
    Clock::time_point lastInput;            // last byte received
    std::optional<Clock::time_point> partialSince;  // first bytes of an incomplete packet
    std::optional<Clock::time_point> fullSince;     // output over the high water mark
    // Drained below the low water mark: the time it starved goes on record.
    void NoteDrained(Clock::time_point now);
    // How long, within the last `window`, the output was over the high
    // water mark while the receiver took nothing for kStarvingGap or longer
    // at a time: holds are counted, not started again at each drain, and a
    // receiver that keeps taking bytes paces its sender as ever.
    Clock::duration StarvedWithin(Clock::time_point now, Clock::duration window);
    Clock::time_point lastProgress;         // last byte sent, or output started to wait
    bool blocked = false;                   // refuses new packets until it drains
    uint64_t refusedWhileBlocked = 0;       // packets refused during the current block

private:
    // The receiver took bytes (or the output drained) now: the gap since it
    // last did goes on record if it starved its senders.
    void Took(Clock::time_point now);
    // Gaps the output was full and the receiver took nothing, the oldest
    // first; only the recent ones are kept. The current gap began at
    // m_lastTake.
    std::vector<std::pair<Clock::time_point, Clock::time_point>> m_starvedSpans;
    Clock::time_point m_lastTake{};
    uint64_t m_id;
    platform::UniqueFd m_fd;
    SocketEnds m_ends;
    std::string m_peer;
    ByteQueue m_in;
    ByteQueue m_out;
};

}  // namespace zq::proxy
