#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wire/LittleEndian.h"

// zqctl's questions to the configuration service (module 5) and its answers:
// history, show, diff and rollback of a module's configuration versions.
// The service's callback is told the payload only, not the command, so a
// request names itself: magic "ZQCD" first and 0xFFFFFFFF at offset 12,
// where a sync request holds its count (at most 256).
//
// Request, command 44048, 36 bytes:
//   0 u32 magic, 4 u32 request id, 8 u16 kind, 10 u16 module,
//   12 u32 0xFFFFFFFF, 16 u64 version A, 24 u64 version B, 32 u32 first entry
// Reply, command 44049:
//   0 u32 magic, 4 u32 request id, 8 u16 kind, 10 u16 module, 12 u32 status,
//   16 u32 sync code (rollback), 20 u32 total entries, 24 u32 first entry,
//   28 u16 entries here, 30 u16 0, 32 u64 version, 40 entries
// Entries by kind: history, version records; show, one version record, then
// file records; diff, change records; rollback, none.
//   version record: u64 number, i64 time ms, u32 value1, u32 value2,
//                   u32 files, u32 0, u64 bytes, u8 n, n bytes origin (n <= 64)
//   file record:    u16 n, n bytes name, u64 size, 32 bytes SHA-256
//   change record:  u8 change (1 changed, 2 added, 3 removed), u16 n, n bytes name
namespace zq::wire {

inline constexpr uint32_t kCmdConfigControl = 44048;       // 0xAC10, zqctl to module 5
inline constexpr uint32_t kCmdConfigControlReply = 44049;  // 0xAC11, module 5 to zqctl
inline constexpr uint32_t kConfigControlMagic = 0x4443515A;  // "ZQCD"
inline constexpr uint32_t kConfigControlMark = 0xFFFFFFFF;
inline constexpr size_t kConfigRequestSize = 36;
inline constexpr size_t kConfigReplyHead = 40;
inline constexpr size_t kConfigReplyMax = 8156;  // one packet's payload
inline constexpr size_t kMaxOriginBytes = 64;

enum ConfigKind : uint16_t { kConfigHistory = 1, kConfigShow = 2, kConfigDiff = 3, kConfigRollback = 4 };
enum ConfigStatus : uint32_t { kConfigOk = 0, kConfigUnknown = 1, kConfigBadRequest = 2 };
enum ConfigChange : uint8_t { kChanged = 1, kAdded = 2, kRemoved = 3 };

struct ConfigRequest {
    uint32_t requestId = 0;
    uint16_t kind = 0;
    uint16_t module = 0;
    uint64_t versionA = 0;  // show: 0 for the latest; diff: the first; rollback: the one to sync again
    uint64_t versionB = 0;  // diff: the second
    uint32_t first = 0;     // index of the first entry wanted
};

struct VersionRecord {
    uint64_t number = 0;
    int64_t timeMs = 0;
    uint32_t value1 = 0;
    uint32_t value2 = 0;
    uint32_t files = 0;
    uint64_t bytes = 0;
    std::string origin;
};

struct FileRecord {
    std::string name;
    uint64_t size = 0;
    std::array<uint8_t, 32> sha256{};
};

struct ChangeRecord {
    uint8_t change = 0;
    std::string name;
};

struct ConfigReply {
    uint32_t requestId = 0;
    uint16_t kind = 0;
    uint16_t module = 0;
    uint32_t status = kConfigOk;
    uint32_t code = 0;
    uint32_t total = 0;
    uint32_t first = 0;
    uint64_t version = 0;
    std::optional<VersionRecord> shown;  // show only
    std::vector<VersionRecord> versions;
    std::vector<FileRecord> files;
    std::vector<ChangeRecord> changes;
};

// Whether a payload that reached module 5 is one of these requests.
inline bool IsConfigRequest(std::span<const uint8_t> p) {
    return p.size() >= 16 && GetU32(p.data()) == kConfigControlMagic && GetU32(p.data() + 12) == kConfigControlMark;
}

inline std::vector<uint8_t> EncodeConfigRequest(const ConfigRequest& r) {
    std::vector<uint8_t> out(kConfigRequestSize);
    PutU32(out.data(), kConfigControlMagic);
    PutU32(out.data() + 4, r.requestId);
    PutU16(out.data() + 8, r.kind);
    PutU16(out.data() + 10, r.module);
    PutU32(out.data() + 12, kConfigControlMark);
    PutU64(out.data() + 16, r.versionA);
    PutU64(out.data() + 24, r.versionB);
    PutU32(out.data() + 32, r.first);
    return out;
}

inline std::optional<ConfigRequest> DecodeConfigRequest(std::span<const uint8_t> p) {
    if (p.size() != kConfigRequestSize || !IsConfigRequest(p)) return std::nullopt;
    ConfigRequest r;
    r.requestId = GetU32(p.data() + 4);
    r.kind = GetU16(p.data() + 8);
    r.module = GetU16(p.data() + 10);
    r.versionA = GetU64(p.data() + 16);
    r.versionB = GetU64(p.data() + 24);
    r.first = GetU32(p.data() + 32);
    return r;
}

// Sizes of the records on the wire.
inline size_t WireSize(const VersionRecord& v) { return 41 + std::min(v.origin.size(), kMaxOriginBytes); }
inline size_t WireSize(const FileRecord& f) { return 2 + f.name.size() + 8 + 32; }
inline size_t WireSize(const ChangeRecord& c) { return 3 + c.name.size(); }

namespace detail {
inline void Put(std::vector<uint8_t>& out, const VersionRecord& v) {
    const size_t at = out.size();
    const size_t n = std::min(v.origin.size(), kMaxOriginBytes);
    out.resize(at + 41 + n);
    uint8_t* p = out.data() + at;
    PutU64(p, v.number);
    PutU64(p + 8, static_cast<uint64_t>(v.timeMs));
    PutU32(p + 16, v.value1);
    PutU32(p + 20, v.value2);
    PutU32(p + 24, v.files);
    PutU32(p + 28, 0);
    PutU64(p + 32, v.bytes);
    p[40] = static_cast<uint8_t>(n);
    std::copy_n(v.origin.data(), n, p + 41);
}
inline void Put(std::vector<uint8_t>& out, const FileRecord& f) {
    const size_t at = out.size();
    out.resize(at + WireSize(f));
    uint8_t* p = out.data() + at;
    PutU16(p, static_cast<uint16_t>(f.name.size()));
    std::copy(f.name.begin(), f.name.end(), p + 2);
    PutU64(p + 2 + f.name.size(), f.size);
    std::copy(f.sha256.begin(), f.sha256.end(), p + 10 + f.name.size());
}
inline void Put(std::vector<uint8_t>& out, const ChangeRecord& c) {
    const size_t at = out.size();
    out.resize(at + WireSize(c));
    uint8_t* p = out.data() + at;
    p[0] = c.change;
    PutU16(p + 1, static_cast<uint16_t>(c.name.size()));
    std::copy(c.name.begin(), c.name.end(), p + 3);
}

// Reads records from a cursor, false when the bytes run out.
class Cursor {
public:
    explicit Cursor(std::span<const uint8_t> p) : m_p(p) {}
    bool Take(size_t n, const uint8_t*& at) {
        if (m_p.size() - m_at < n) return false;
        at = m_p.data() + m_at;
        m_at += n;
        return true;
    }
    bool Get(VersionRecord& v) {
        const uint8_t* p = nullptr;
        if (!Take(41, p)) return false;
        v.number = GetU64(p);
        v.timeMs = static_cast<int64_t>(GetU64(p + 8));
        v.value1 = GetU32(p + 16);
        v.value2 = GetU32(p + 20);
        v.files = GetU32(p + 24);
        v.bytes = GetU64(p + 32);
        const size_t n = p[40];
        if (n > kMaxOriginBytes || !Take(n, p)) return false;
        v.origin.assign(reinterpret_cast<const char*>(p), n);
        return true;
    }
    bool Get(FileRecord& f) {
        const uint8_t* p = nullptr;
        if (!Take(2, p)) return false;
        const size_t n = GetU16(p);
        if (!Take(n, p)) return false;
        f.name.assign(reinterpret_cast<const char*>(p), n);
        if (!Take(40, p)) return false;
        f.size = GetU64(p);
        std::copy_n(p + 8, 32, f.sha256.begin());
        return true;
    }
    bool Get(ChangeRecord& c) {
        const uint8_t* p = nullptr;
        if (!Take(3, p)) return false;
        c.change = p[0];
        const size_t n = GetU16(p + 1);
        if (!Take(n, p)) return false;
        c.name.assign(reinterpret_cast<const char*>(p), n);
        return true;
    }

private:
    std::span<const uint8_t> m_p;
    size_t m_at = 0;
};
}  // namespace detail

// The reply with the records it holds; the caller keeps it within
// kConfigReplyMax (ReplyRoom tells how much is left).
inline std::vector<uint8_t> EncodeConfigReply(const ConfigReply& r) {
    std::vector<uint8_t> out(kConfigReplyHead);
    uint8_t* p = out.data();
    PutU32(p, kConfigControlMagic);
    PutU32(p + 4, r.requestId);
    PutU16(p + 8, r.kind);
    PutU16(p + 10, r.module);
    PutU32(p + 12, r.status);
    PutU32(p + 16, r.code);
    PutU32(p + 20, r.total);
    PutU32(p + 24, r.first);
    const size_t n = r.versions.size() + r.files.size() + r.changes.size();
    PutU16(p + 28, static_cast<uint16_t>(n));
    PutU16(p + 30, 0);
    PutU64(p + 32, r.version);
    if (r.shown) detail::Put(out, *r.shown);
    for (const VersionRecord& v : r.versions) detail::Put(out, v);
    for (const FileRecord& f : r.files) detail::Put(out, f);
    for (const ChangeRecord& c : r.changes) detail::Put(out, c);
    return out;
}

inline std::optional<ConfigReply> DecodeConfigReply(std::span<const uint8_t> p) {
    if (p.size() < kConfigReplyHead || GetU32(p.data()) != kConfigControlMagic) return std::nullopt;
    ConfigReply r;
    r.requestId = GetU32(p.data() + 4);
    r.kind = GetU16(p.data() + 8);
    r.module = GetU16(p.data() + 10);
    r.status = GetU32(p.data() + 12);
    r.code = GetU32(p.data() + 16);
    r.total = GetU32(p.data() + 20);
    r.first = GetU32(p.data() + 24);
    const uint16_t n = GetU16(p.data() + 28);
    r.version = GetU64(p.data() + 32);
    detail::Cursor c(p.subspan(kConfigReplyHead));
    if (r.status != kConfigOk) return r;
    if (r.kind == kConfigShow) {
        VersionRecord v;
        if (!c.Get(v)) return std::nullopt;
        r.shown = std::move(v);
    }
    for (uint16_t i = 0; i < n; ++i) {
        bool ok = false;
        if (r.kind == kConfigHistory) ok = c.Get(r.versions.emplace_back());
        else if (r.kind == kConfigShow) ok = c.Get(r.files.emplace_back());
        else if (r.kind == kConfigDiff) ok = c.Get(r.changes.emplace_back());
        if (!ok) return std::nullopt;
    }
    return r;
}

}  // namespace zq::wire
