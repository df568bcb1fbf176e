#pragma once
#include <cstdint>
#include <span>
#include <string>

// Small text forms shared by the record and packet printers.
namespace zqctl {

// "deadbeef" and "de ad be ef".
std::string HexString(std::span<const uint8_t> bytes);
std::string HexBytes(std::span<const uint8_t> bytes);

// 16 bytes a line, each line "<indent><offset>  <bytes>"; a run of lines equal
// to the one before shows as one "*" line, and a last line gives the end
// offset, so a mostly empty record takes a few lines. Offsets start at
// `firstOffset`.
std::string HexDump(std::span<const uint8_t> bytes, size_t firstOffset, const std::string& indent);

// Seconds since 1970-01-01 00:00 UTC as ISO 8601, e.g. 2024-12-13T08:30:00Z.
std::string IsoTimeUtc(uint32_t seconds);

// Microseconds since 1970 UTC: as ISO 8601 UTC with milliseconds for JSON
// (2024-12-13T08:30:00.123Z), and as the local time of day with milliseconds
// for lines people read (09:30:00.123).
std::string IsoTimeUtcMs(uint64_t micros);
std::string LocalTimeOfDay(uint64_t micros);

// "0x0000abcd".
std::string Hex32(uint32_t value);

// True when there is at least one byte and every byte is printable ASCII, a
// tab, a line feed, or a carriage return right before a line feed.
bool IsPrintableText(std::span<const uint8_t> bytes);

// Module status as GET_MODULE_STATUS hands it out: 0 ok, 1 error, 2 severe,
// 3 unreachable, anything else unknown.
const char* ModuleStatusName(int32_t status);

// Proxy-client status word: 0 running, 3 unlinked (the library's own value when
// its link to the proxy is down), anything else unknown.
const char* ClientStatusName(uint32_t status);

}  // namespace zqctl
