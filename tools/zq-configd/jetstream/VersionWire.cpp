/*
 * Turns manifests, confirmations and presence notes into the byte layouts described in
 * VersionWire.h, and turns those bytes back into them. A Writer starts each message with a
 * four-byte magic and the layout byte. A Reader checks that same prefix, then reads fields in
 * order; after its first shortfall, every later read gives zero or empty, so each decoder reads
 * all its fields and checks Ok or AtEnd once. Decoders refuse trailing bytes, host names that
 * ValidHost refuses and bad file names, and the manifest decoder also applies the host's
 * file-count and byte limits.
 */
#include "jetstream/VersionWire.h"

#include <cstring>

#include "jetstream/ConfigSubjects.h"

namespace zq::configd {
namespace {

// Written after each magic and required to match exactly on read, so a message of any other layout
// fails to decode.
constexpr uint8_t kLayout = 1;
constexpr size_t kMaxName = 259;

class Writer {
public:
    // The magic's 4 bytes are copied as they are, then the layout byte, making the 5-byte prefix
    // that Reader checks.
    explicit Writer(const char* magic) : m_out(magic, 4) { U8(kLayout); }
    void U8(uint8_t v) { m_out.push_back(static_cast<char>(v)); }
    void U16(uint16_t v) { Le(v, 2); }
    void U32(uint32_t v) { Le(v, 4); }
    void U64(uint64_t v) { Le(v, 8); }
    void Bytes(std::string_view b) { m_out.append(b); }
    std::string Take() { return std::move(m_out); }

private:
    // Little-endian: byte i holds bits 8i to 8i+7, so U16(0x0102) appends 0x02 then 0x01.
    void Le(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) m_out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    std::string m_out;
};

// Reads bounded by what is left: any shortfall makes the whole read fail.
class Reader {
public:
    // m_at is set to 5 even when the prefix check fails; Left and AtEnd test m_ok first, so a
    // failed reader reports nothing left.
    Reader(std::string_view in, const char* magic) : m_in(in) {
        m_ok = m_in.size() >= 5 && std::memcmp(m_in.data(), magic, 4) == 0 && static_cast<uint8_t>(m_in[4]) == kLayout;
        m_at = 5;
    }
    bool Ok() const { return m_ok; }
    bool AtEnd() const { return m_ok && m_at == m_in.size(); }
    size_t Left() const { return m_ok ? m_in.size() - m_at : 0; }
    // Returns 0 once the reader has failed, which looks like a real zero, so callers must test Ok
    // or AtEnd after their reads.
    uint64_t Le(int n) {
        if (!Need(n)) return 0;
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(m_in[m_at + i])) << (8 * i);
        m_at += n;
        return v;
    }
    std::string Bytes(size_t n) {
        if (!Need(n)) return {};
        std::string b(m_in.substr(m_at, n));
        m_at += n;
        return b;
    }

private:
    // Compares n with what remains instead of computing m_at + n, so a huge n can't wrap; once
    // m_ok is false it stays false.
    bool Need(size_t n) {
        if (m_ok && m_in.size() - m_at < n) m_ok = false;
        return m_ok;
    }
    std::string_view m_in;
    size_t m_at = 0;
    bool m_ok = false;
};

constexpr char kHex[] = "0123456789abcdef";

// Two digits per byte, high nibble first, so 32 raw bytes give the 64-digit form the manifest
// stores.
std::string HexOf(std::string_view raw) {
    std::string hex;
    for (const char c : raw) {
        hex.push_back(kHex[static_cast<uint8_t>(c) >> 4]);
        hex.push_back(kHex[static_cast<uint8_t>(c) & 15]);
    }
    return hex;
}

// Only lowercase digits count, so RawOf refuses uppercase hex.
int Nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// 64 lowercase hex digits into 32 bytes; empty when it is not that.
std::string RawOf(std::string_view hex) {
    if (hex.size() != 64) return {};
    std::string raw;
    for (size_t i = 0; i < 64; i += 2) {
        const int hi = Nibble(hex[i]);
        const int lo = Nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return {};
        raw.push_back(static_cast<char>(hi * 16 + lo));
    }
    return raw;
}

// A u8 length and then that many bytes; returns empty when the read fell short or ValidHost
// refuses the name, and every caller treats empty as a bad message.
std::string Host(Reader& in) {
    const size_t length = in.Le(1);
    std::string host = in.Bytes(length);
    return in.Ok() && ConfigSubjects::ValidHost(host) ? host : std::string();
}

}  // namespace

std::string EncodeManifest(const Manifest& m) {
    Writer out("ZQCV");
    out.U16(m.module);
    // The signed time travels as its two's-complement bits, and the decoder casts it back, so
    // negative times survive.
    out.U64(static_cast<uint64_t>(m.timeMs));
    out.U32(m.value1);
    out.U32(m.value2);
    out.U32(m.partSize);
    out.U8(static_cast<uint8_t>(m.origin.size()));
    out.Bytes(m.origin);
    out.U32(static_cast<uint32_t>(m.files.size()));
    for (const ManifestFile& f : m.files) {
        out.U16(static_cast<uint16_t>(f.name.size()));
        out.Bytes(f.name);
        out.Bytes(RawOf(f.sha256));
        out.U64(f.size);
    }
    return out.Take();
}

// Leaves `manifest` unchanged unless the verdict is Ok.
WireVerdict DecodeManifest(std::string_view bytes, const VersionLimits& limits, Manifest& manifest) {
    Reader in(bytes, "ZQCV");
    Manifest m;
    m.module = static_cast<uint16_t>(in.Le(2));
    m.timeMs = static_cast<int64_t>(in.Le(8));
    m.value1 = static_cast<uint32_t>(in.Le(4));
    m.value2 = static_cast<uint32_t>(in.Le(4));
    m.partSize = static_cast<uint32_t>(in.Le(4));
    m.origin = Host(in);
    const uint64_t count = in.Le(4);
    if (!in.Ok() || m.origin.empty() || m.partSize < kMinPartSize) return WireVerdict::Malformed;
    // Checked before the byte check below, so a count above maxFiles reports Oversize even when
    // the bytes could not hold that many entries.
    if (count > limits.maxFiles) return WireVerdict::Oversize;
    // Each entry takes at least 43 bytes: a count beyond what is left is a lie.
    if (count > in.Left() / 43) return WireVerdict::Malformed;
    // The 43 is 2 length bytes, at least one name byte (ValidFileName refuses empty names), 32
    // hash bytes and 8 size bytes; with 430 bytes left at most 10 entries pass, so this reserve is
    // bounded by the input's size.
    m.files.reserve(count);
    uint64_t total = 0;
    for (uint64_t i = 0; i < count; ++i) {
        ManifestFile f;
        const size_t length = in.Le(2);
        f.name = in.Bytes(length);
        f.sha256 = HexOf(in.Bytes(32));
        f.size = in.Le(8);
        if (!in.Ok() || !ValidFileName(f.name)) return WireVerdict::Malformed;
        // Sorted by name and each name once, as the store lists them.
        if (!m.files.empty() && !(m.files.back().name < f.name)) return WireVerdict::Malformed;
        // The first test keeps total + f.size from wrapping; with maxBytes at 16 MiB, files of 10
        // MiB then 7 MiB fail on the second, at 17 MiB in all.
        if (f.size > limits.maxBytes || total + f.size > limits.maxBytes) return WireVerdict::Oversize;
        total += f.size;
        m.files.push_back(std::move(f));
    }
    // Bytes left after the last entry make the whole manifest malformed.
    if (!in.AtEnd()) return WireVerdict::Malformed;
    manifest = std::move(m);
    return WireVerdict::Ok;
}

uint64_t PartCount(uint64_t size, uint32_t partSize) {
    // Rounds up, and an empty file still counts its one empty part; 1,048,577 bytes in
    // 524,288-byte parts gives (1,048,577 + 524,287) / 524,288 = 3.
    return size == 0 || partSize == 0 ? 1 : (size + partSize - 1) / partSize;
}

std::string EncodeConfirmation(const Confirmation& c) {
    Writer out("ZQCC");
    out.U16(c.module);
    out.U64(c.number);
    out.U32(c.code);
    out.U8(static_cast<uint8_t>(c.host.size()));
    out.Bytes(c.host);
    return out.Take();
}

std::optional<Confirmation> DecodeConfirmation(std::string_view bytes) {
    Reader in(bytes, "ZQCC");
    Confirmation c;
    c.module = static_cast<uint16_t>(in.Le(2));
    c.number = in.Le(8);
    c.code = static_cast<uint32_t>(in.Le(4));
    c.host = Host(in);
    // AtEnd is false after any failed read, so this one test catches both a short message and
    // trailing bytes.
    if (!in.AtEnd() || c.host.empty()) return std::nullopt;
    return c;
}

std::string EncodePresence(const PresenceNote& note) {
    Writer out("ZQCP");
    out.U8(note.kind);
    out.U8(static_cast<uint8_t>(note.host.size()));
    out.Bytes(note.host);
    return out.Take();
}

std::optional<PresenceNote> DecodePresence(std::string_view bytes) {
    Reader in(bytes, "ZQCP");
    PresenceNote note;
    // Read as a plain number so that kinds above RollCall are refused before the cast to Kind.
    const uint64_t kind = in.Le(1);
    note.host = Host(in);
    if (!in.AtEnd() || note.host.empty() || kind > PresenceNote::RollCall) return std::nullopt;
    note.kind = static_cast<PresenceNote::Kind>(kind);
    return note;
}

bool ValidFileName(std::string_view name) {
    if (name.empty() || name.size() > kMaxName) return false;
    size_t begin = 0;
    // Using <= lets the loop look at the part after a final '/', so "a/" yields an empty part and
    // is refused, just like a leading or doubled '/'.
    while (begin <= name.size()) {
        size_t end = name.find('/', begin);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(begin, end - begin);
        if (part.empty() || part == "." || part == "..") return false;
        begin = end + 1;
    }
    return name.find('\0') == std::string_view::npos;
}

}  // namespace zq::configd
