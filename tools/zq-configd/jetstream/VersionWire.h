#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What zq-configd hosts send each other through the cluster, every layout in
// one place. Numbers are little-endian; texts carry their length first.
//
// Manifest (the version, without its contents), on a version subject:
//   "ZQCV" u8 layout=1  u16 module  i64 timeMs  u32 value1  u32 value2
//   u32 partSize  u8 originLength origin  u32 fileCount
//   fileCount × { u16 nameLength name  32 bytes SHA-256  u64 size }
// A file's content follows on content subjects in parts of partSize bytes
// (one empty part for an empty file).
//
// Confirmation, on the confirming host's subject:
//   "ZQCC" u8 layout=1  u16 module  u64 number  u32 code  u8 hostLength host
//
// Presence, on the host's presence subject:
//   "ZQCP" u8 layout=1  u8 kind  u8 hostLength host
// kind 1: up (at start, or answering a roll call), 0: leaving, 2: a roll
// call (up, and asking every host that is up to say so).
namespace zq::configd {

struct ManifestFile {
    std::string name;
    std::string sha256;  // 64 lowercase hex digits
    uint64_t size = 0;
};

struct Manifest {
    uint16_t module = 0;
    int64_t timeMs = 0;
    uint32_t value1 = 0;
    uint32_t value2 = 0;
    uint32_t partSize = 0;
    std::string origin;
    std::vector<ManifestFile> files;
};

// What a host takes: the same limits as its store.
struct VersionLimits {
    size_t maxFiles = 1024;
    uint64_t maxBytes = 16u << 20;
};

// The smallest part a manifest may ask for: a smaller one could make a
// 16 MiB file millions of fetches.
inline constexpr uint32_t kMinPartSize = 4096;

enum class WireVerdict { Ok, Malformed, Oversize };

std::string EncodeManifest(const Manifest& manifest);
WireVerdict DecodeManifest(std::string_view bytes, const VersionLimits& limits, Manifest& manifest);

// The number of content parts of a file of `size` bytes.
uint64_t PartCount(uint64_t size, uint32_t partSize);

struct Confirmation {
    uint16_t module = 0;
    uint64_t number = 0;
    uint32_t code = 0;
    std::string host;
};
std::string EncodeConfirmation(const Confirmation& confirmation);
std::optional<Confirmation> DecodeConfirmation(std::string_view bytes);

struct PresenceNote {
    enum Kind : uint8_t { Leaving = 0, Up = 1, RollCall = 2 };
    Kind kind = Up;
    std::string host;
};
std::string EncodePresence(const PresenceNote& note);
std::optional<PresenceNote> DecodePresence(std::string_view bytes);

// A name relative to a module's folder: 1 to 259 bytes, '/' between
// folders, no empty, "." or ".." part, no NUL.
bool ValidFileName(std::string_view name);

}  // namespace zq::configd
