#pragma once
#include <cstdint>
#include <span>
#include <vector>

// The sync request a module's library sends to module 5 and the reply it
// reads, byte for byte:
//   request: u32 token, u32 value1, u32 value2, u32 n, n x u16 module ids
//   reply:   u32 token echoed, u32 m, m x (u16 module, u16 0, u32 code)
namespace zq::configd {

inline constexpr uint32_t kCmdSyncRequest = 0xFF07;
inline constexpr uint32_t kCmdSyncReply = 0xFF08;
inline constexpr uint32_t kMaxSyncModules = 256;
inline constexpr uint32_t kSyncRequestHead = 16;

struct SyncRequest {
    uint32_t token = 0;
    uint32_t value1 = 0;
    uint32_t value2 = 0;
    std::vector<uint16_t> modules;
};

enum class SyncParse {
    Ok,
    TooShort,        // fewer than 16 bytes
    CountZero,
    CountTooBig,     // over 256
    LengthMismatch,  // the length is not 16 + 2 x count
};

const char* SyncParseText(SyncParse result);

SyncParse ParseSyncRequest(std::span<const uint8_t> payload, SyncRequest& request);

struct SyncResult {
    uint16_t module = 0;
    uint32_t code = 0;
};

std::vector<uint8_t> EncodeSyncReply(uint32_t token, std::span<const SyncResult> results);

}  // namespace zq::configd
