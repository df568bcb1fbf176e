#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Runs a byte stream through the receive path of a command service that has
// no socket, fed in pieces cut at chosen points, and compares what it did with
// what a receiver working from the packet rules alone would have done: which
// packets reached the host, the link state, the pending slots and the reply
// buffers. Used by the fuzz target and by the reliability tests.
//
// Input layout (missing bytes count as zero):
//   byte 0      bits 0-2: link state to start in (taken modulo 5);
//               bit 3: no host callback
//   byte 1      bits 0-5: slots with a waiting caller; slot i waits for the
//               sequence kWaitingSequence + i (and the status slot for an
//               answer from module kAskedModule)
//   byte 2      number of cuts, modulo 32
//   2 per cut   little-endian offsets into the stream, modulo its size + 1
//   the rest    the stream, as the proxy would send it
namespace zq::fuzz {

constexpr uint32_t kWaitingSequence = 0x5EC0;
constexpr uint16_t kAskedModule = 7;

struct ReceiveStats {
    uint64_t packets = 0;    // whole packets taken out and dispatched
    uint64_t delivered = 0;  // of them, handed to the host
    uint64_t oversize = 0;   // skipped for being above the packet limit
    uint64_t completed = 0;  // slots completed by replies or failure reports
    uint64_t closed = 0;     // streams that made the link close (magic, length)
    uint64_t pieces = 0;     // pieces the streams were fed in
    uint64_t bytes = 0;
};

// How a test describes an input before it is encoded.
struct ReceiveInput {
    int state = 4;              // REGISTERED
    bool callback = true;
    uint8_t waitingSlots = 0;   // bit i: slot i waits
    std::vector<uint16_t> cuts; // at most 31
    std::vector<uint8_t> stream;
};

std::vector<uint8_t> EncodeInput(const ReceiveInput& input);

// Empty when the receive path did what the rules say; otherwise the first
// difference found. `stats` (may be null) is added to.
std::string CheckReceive(const uint8_t* data, size_t size, ReceiveStats* stats);

}  // namespace zq::fuzz
