#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "zq_cmder_helper.h"

// What fits in one packet. A packet is at most 8192 bytes with its 36-byte
// header; the library's send path drops a larger one with only a log line, so
// zqctl refuses such input before anything is sent.
namespace zqctl {

constexpr size_t kMaxPacketBytes = 8192;
constexpr size_t kHeadBytes = 36;
constexpr size_t kMaxPayloadBytes = kMaxPacketBytes - kHeadBytes;  // 8156

// Lists the library itself bounds.
constexpr size_t kMaxSyncModules = 256;
constexpr size_t kMaxWatchRecords = 256;

// Files-changed notice: 264 bytes, then 260 per file, so 30 files fit a packet.
constexpr size_t kNoticeHeadBytes = 264;
constexpr size_t kNoticeFileBytes = 260;
constexpr size_t kMaxNoticeFiles = (kMaxPayloadBytes - kNoticeHeadBytes) / kNoticeFileBytes;
constexpr size_t kMaxNoticeTextBytes = 255;
constexpr size_t kMaxFileNameBytes = 259;  // the entry keeps a terminating zero

// Bytes of the XML text that REPORT_REALWATCH_INFO makes of these records for
// `moduleId` (the library's report layout: declaration, indented records).
size_t RealWatchTextSize(uint16_t moduleId, std::span<const ZQWatchRecord> records);

}  // namespace zqctl
