/*
 * Reads a sync request's little-endian bytes into a SyncRequest after checking its size against
 * its module count, turns each parse verdict into log text, and packs a token with per-module
 * results into reply bytes.
 */
#include "SyncWire.h"

#include "wire/LittleEndian.h"

namespace zq::configd {

using wire::GetU16;
using wire::GetU32;
using wire::PutU16;
using wire::PutU32;

const char* SyncParseText(SyncParse result) {
    switch (result) {
        case SyncParse::Ok: return "ok";
        case SyncParse::TooShort: return "shorter than 16 bytes";
        case SyncParse::CountZero: return "count 0";
        case SyncParse::CountTooBig: return "count over 256";
        case SyncParse::LengthMismatch: return "length and count disagree";
    }
    return "unknown";
}

SyncParse ParseSyncRequest(std::span<const uint8_t> payload, SyncRequest& request) {
    if (payload.size() < kSyncRequestHead) return SyncParse::TooShort;
    const uint32_t n = GetU32(payload.data() + 12);
    if (n == 0) return SyncParse::CountZero;
    if (n > kMaxSyncModules) return SyncParse::CountTooBig;
    // The count must pass both checks above first. Example: n = 3 needs exactly 16 + 6 = 22 bytes.
    // The request is written only after every check passes.
    if (payload.size() != kSyncRequestHead + 2u * n) return SyncParse::LengthMismatch;
    request.token = GetU32(payload.data());
    request.value1 = GetU32(payload.data() + 4);
    request.value2 = GetU32(payload.data() + 8);
    request.modules.resize(n);
    for (uint32_t i = 0; i < n; ++i) request.modules[i] = GetU16(payload.data() + kSyncRequestHead + 2 * i);
    return SyncParse::Ok;
}

std::vector<uint8_t> EncodeSyncReply(uint32_t token, std::span<const SyncResult> results) {
    // Each result takes 8 bytes after an 8-byte head, so 2 results give 24 bytes. The zero-filled
    // vector supplies the two zero bytes after each module id.
    std::vector<uint8_t> out(8 + 8 * results.size());
    PutU32(out.data(), token);
    PutU32(out.data() + 4, static_cast<uint32_t>(results.size()));
    for (size_t i = 0; i < results.size(); ++i) {
        PutU16(out.data() + 8 + 8 * i, results[i].module);
        PutU32(out.data() + 12 + 8 * i, results[i].code);
    }
    return out;
}

}  // namespace zq::configd
