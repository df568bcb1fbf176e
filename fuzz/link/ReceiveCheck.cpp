/*
 * Checks a socketless ZQCmder's receive path against a Model that applies the packet rules
 * straight to the whole stream. CheckReceive reads the input prefix (start state, callback flag,
 * waiting slots, cut offsets) and arms the same waiting slots on both sides. It runs the model
 * first, then feeds the service piece by piece through Receive, while Record captures deliveries
 * through t_deliveries. After Stop and Release, Compare reports the first difference in
 * deliveries, link state, slot results, sequences and reply buffers, rebuilding each expected
 * buffer with ExpectedReply. EncodeInput writes the layout CheckReceive reads.
 */
#include "link/ReceiveCheck.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "command/ZQCmder.h"

namespace zq::fuzz {

namespace {

// Header bytes before each payload; a packet's total size is its length field plus this.
constexpr uint32_t kHeader = 36;
// Packets whose total exceeds this are skipped whole and counted as oversize; the stream goes on.
constexpr uint32_t kPacketLimit = 8192;
// A total above this closes the link, even before all of that packet's bytes have arrived.
constexpr uint32_t kQueueCapacity = 12288;

// Little-endian read: bytes {0x34, 0x12} give 0x1234.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The payload is copied so it can still be compared once the callback has returned.
struct Delivery {
    uint32_t src;
    std::vector<uint8_t> payload;
};

// The host callback is a plain function: it records into the run in progress.
thread_local std::vector<Delivery>* t_deliveries = nullptr;

// Appends only while CheckReceive has pointed t_deliveries at its list, during the feed loop;
// calls at other times are dropped.
int32_t Record(uint32_t src, const uint8_t* payload, uint32_t length) {
    if (t_deliveries != nullptr) t_deliveries->push_back({src, std::vector<uint8_t>(payload, payload + length)});
    return 0;
}

// What a receiver that follows the packet rules does with the stream.
struct Model {
    int state = REGISTERED;
    bool callback = true;
    // Set when a bad magic or an over-capacity length ends the stream; nothing after that point is
    // taken.
    bool closed = false;
    std::vector<Delivery> deliveries;
    std::array<uint32_t, SLOT_COUNT> seq{};
    // -1 marks a caller still waiting; Complete overwrites it with the outcome.
    std::array<int32_t, SLOT_COUNT> result{};
    std::array<bool, SLOT_COUNT> out{};  // a waiting caller's request has been sent
    // The last payload that completed each slot, from which ExpectedReply rebuilds the reply
    // buffer.
    std::array<std::optional<std::vector<uint8_t>>, SLOT_COUNT> reply;
    uint64_t packets = 0;
    uint64_t oversize = 0;
    uint64_t completed = 0;

    // Clearing seq and out means a later failure report with the same sequence no longer matches
    // this slot.
    void Complete(int slot, int32_t value) {
        result[static_cast<size_t>(slot)] = value;
        seq[static_cast<size_t>(slot)] = 0;
        out[static_cast<size_t>(slot)] = false;
        ++completed;
    }

    // A reply can both complete a slot and go on to the host callback. Records whose source is not
    // Asked complete their slot whether or not a caller waits.
    void ToHost(uint16_t src, uint32_t command, const uint8_t* payload, uint32_t length) {
        int slot = -1;
        if (const QueryRecord* r = ReplyRecord(src, command)) {
            slot = r->slot;
            // Only the module asked answers, and only a caller who waits.
            if (r->source == ReplySource::Asked && (src != kAskedModule || result[static_cast<size_t>(slot)] != -1))
                slot = -1;
        }
        if (slot >= 0) {
            reply[static_cast<size_t>(slot)] = std::vector<uint8_t>(payload, payload + length);
            Complete(slot, 0);
        }
        if (callback) deliveries.push_back({src, std::vector<uint8_t>(payload, payload + length)});
    }

    // Source 0 carries the proxy's control packets: the listed commands are consumed without
    // reaching the host, and any other command falls through to ToHost.
    void Packet(const uint8_t* packet, uint32_t length) {
        ++packets;
        const CmdHead head = CmdHead::Decode(packet);
        const uint16_t src = head.srcModule;
        const uint32_t command = head.command;
        const uint8_t* payload = packet + kHeader;
        if (src == 0) {
            switch (command) {
                case 0xABCD: case 0xABCF: case 0xABD0: case 0xABD1: case 0xABD2: case 0xABD6: case 0xABD8:
                    return;
                case 0xABCE: {
                    // A failure report shorter than 32 bytes is ignored.
                    if (length < 32) return;
                    // The header of the undelivered packet; its length is not read.
                    uint8_t raw[kHeader] = {};
                    // The buffer is zeroed first, so a 32-byte payload decodes with its last 4
                    // header bytes as zero.
                    std::copy_n(payload, std::min<uint32_t>(length, kHeader), raw);
                    const CmdHead undelivered = CmdHead::Decode(raw);
                    const uint32_t sequence = undelivered.sequence;
                    const uint32_t error = undelivered.errorCode;
                    // Only the first slot that was sent, still waits and has the reported sequence
                    // completes. Error codes 0 to 3 map to 18 to 21 (code 2 gives 20); any other
                    // code gives -1.
                    for (int i = 0; i < SLOT_COUNT; ++i) {
                        const size_t k = static_cast<size_t>(i);
                        if (!out[k] || result[k] != -1 || seq[k] != sequence) continue;
                        Complete(i, error <= 3 ? static_cast<int32_t>(18 + error) : -1);
                        break;
                    }
                    return;
                }
                case 0xABD4:
                    // Moves REGISTERING to REGISTERED only when the payload has at least 16 bytes
                    // and its 16-bit field at offset 6 is zero; other states are unchanged.
                    if (state == REGISTERING && length >= 16 && U16(payload + 6) == 0) state = REGISTERED;
                    return;
                default:
                    break;
            }
        } else if ((src == 17 || src == 18) && (command == 0xABDF || command == 0xFF00)) {
            return;
        }
        ToHost(src, command, payload, length);
    }

    // Example: a length field of 100 gives a total of 136. If fewer than 136 bytes remain, the
    // walk stops without closing, leaving an unfinished tail. A total of 9000 skips the packet as
    // oversize, and 13000 closes the link.
    void Stream(const uint8_t* bytes, size_t size) {
        size_t at = 0;
        while (size - at >= kHeader) {
            const uint8_t* packet = bytes + at;
            const CmdHead head = CmdHead::Decode(packet);
            if (head.magic != 0xFFEE) {
                closed = true;
                return;
            }
            const uint64_t total = uint64_t{head.length} + kHeader;
            if (total > kQueueCapacity) {
                closed = true;
                return;
            }
            if (size - at < total) return;
            if (total > kPacketLimit) {
                ++oversize;
            } else {
                Packet(packet, static_cast<uint32_t>(total - kHeader));
            }
            at += static_cast<size_t>(total);
        }
    }
};

// The slot buffer the last reply of each family should have left.
std::vector<uint8_t> ExpectedReply(int slot, const std::optional<std::vector<uint8_t>>& last) {
    // Starts as replySize zeros, which is the whole expected buffer when no reply completed the
    // slot.
    const QueryRecord& r = kQueryRecords[slot];
    std::vector<uint8_t> want(r.replySize, 0);
    if (!last) return want;
    const std::vector<uint8_t>& p = *last;
    auto copy = [&](size_t to, size_t from, size_t n) {
        // Copying stops at the end of the payload, so a short reply leaves the remaining bytes
        // zero.
        for (size_t i = 0; i < n && from + i < p.size(); ++i) want[to + i] = p[from + i];
    };
    // Converted records take bytes 4-5 from 4-5, 6-7 from 8-9 and 12-23 from 20-31. Bytes 8-11
    // stay zero to match the zeroing in Compare.
    if (r.converted) {
        // The proxy-client reply, field by field; its time is left out.
        copy(4, 4, 2);
        copy(6, 8, 2);
        copy(12, 20, 12);
    } else {
        copy(r.recordOffset, r.wireOffset, r.filed);
    }
    return want;
}

std::string Describe(const char* what, long long got, long long want) {
    // Text longer than the buffer is truncated by snprintf.
    char text[160];
    std::snprintf(text, sizeof text, "%s: got %lld, want %lld", what, got, want);
    return text;
}

// The checks run in a fixed order: delivery count, each delivery's source and payload, link state,
// then each slot's result, sequence and reply bytes. The first mismatch is returned, and an empty
// string means everything agreed.
std::string Compare(ZQCmder& cmder, const Model& model, const std::vector<Delivery>& got) {
    if (got.size() != model.deliveries.size()) {
        return Describe("packets handed to the host", static_cast<long long>(got.size()),
                        static_cast<long long>(model.deliveries.size()));
    }
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i].src != model.deliveries[i].src) return Describe("source of delivery", got[i].src, model.deliveries[i].src);
        if (got[i].payload != model.deliveries[i].payload) {
            return Describe("payload of delivery differs, index", static_cast<long long>(i), static_cast<long long>(i));
        }
    }
    if (cmder.Status() != model.state) return Describe("link state", cmder.Status(), model.state);
    for (int i = 0; i < SLOT_COUNT; ++i) {
        PendingSlot& slot = cmder.Slot(i);
        if (slot.result.load() != model.result[static_cast<size_t>(i)]) {
            return Describe("slot result", slot.result.load(), model.result[static_cast<size_t>(i)]) + " (slot " +
                   std::to_string(i) + ")";
        }
        if (slot.seq.load() != model.seq[static_cast<size_t>(i)]) {
            return Describe("slot sequence", slot.seq.load(), model.seq[static_cast<size_t>(i)]) + " (slot " +
                   std::to_string(i) + ")";
        }
        std::vector<uint8_t> want = ExpectedReply(i, model.reply[static_cast<size_t>(i)]);
        std::vector<uint8_t> have = slot.reply;
        if (have.size() != want.size()) return Describe("reply buffer size", static_cast<long long>(have.size()), static_cast<long long>(want.size()));
        // The proxy-client record's time is converted from the reply, or is now.
        if (i == SLOT_PROXY_CLIENT) std::fill(have.begin() + 8, have.begin() + 12, 0);
        for (size_t b = 0; b < want.size(); ++b) {
            if (have[b] != want[b]) {
                return Describe("reply buffer byte", have[b], want[b]) + " (slot " + std::to_string(i) + ", offset " +
                       std::to_string(b) + ")";
            }
        }
    }
    return {};
}

}  // namespace

std::vector<uint8_t> EncodeInput(const ReceiveInput& input) {
    std::vector<uint8_t> out;
    // The state is masked to 3 bits, and CheckReceive then takes it modulo 5. Bit 3 is set when
    // there is no callback.
    out.push_back(static_cast<uint8_t>((input.state & 7) | (input.callback ? 0 : 8)));
    out.push_back(input.waitingSlots);
    // Capped at 31 because CheckReceive reads the count modulo 32.
    const size_t cuts = std::min<size_t>(input.cuts.size(), 31);
    out.push_back(static_cast<uint8_t>(cuts));
    for (size_t i = 0; i < cuts; ++i) {
        out.push_back(static_cast<uint8_t>(input.cuts[i]));
        out.push_back(static_cast<uint8_t>(input.cuts[i] >> 8));
    }
    out.insert(out.end(), input.stream.begin(), input.stream.end());
    return out;
}

std::string CheckReceive(const uint8_t* data, size_t size, ReceiveStats* stats) {
    // Bytes past the end read as zero, so any short input still decodes.
    auto byte = [&](size_t i) -> uint8_t { return i < size ? data[i] : 0; };
    const int state = (byte(0) & 7) % 5;
    const bool callback = (byte(0) & 8) == 0;
    const uint8_t waiting = byte(1);
    const size_t cutCount = byte(2) % 32;
    // When the cut list runs past the input's end, the prefix is clamped and the stream is empty.
    const size_t prefix = std::min(size, 3 + 2 * cutCount);
    const uint8_t* stream = data + prefix;
    const size_t streamSize = size - prefix;

    // 0 and streamSize are always present; sorting and removing duplicates leave consecutive
    // non-empty pieces. Example: streamSize 10 with cuts 4 and 4 gives {0, 4, 10}, two pieces.
    std::vector<size_t> cuts{0, streamSize};
    // Taken modulo streamSize + 1, so a cut can fall exactly at the end.
    for (size_t i = 0; i < cutCount; ++i) cuts.push_back((byte(3 + 2 * i) | (byte(4 + 2 * i) << 8)) % (streamSize + 1));
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    Model model;
    model.state = state;
    model.callback = callback;

    // The command service with its socket left out: bytes go straight into
    // the receive path, and sends fail as on a link without a connection.
    ZQCmder cmder;
    if (!cmder.InitLink(23)) return "the link could not be initialised";
    // The decoded state, 0 to 4, is set directly as the service's link status.
    cmder.AssumeStatus(static_cast<LinkStatus>(state));
    if (callback) cmder.SetCallback(&Record);
    // Each waiting bit arms slot i the same way on both sides; bits at or above SLOT_COUNT are
    // ignored.
    for (int i = 0; i < SLOT_COUNT; ++i) {
        if ((waiting >> i & 1) == 0) continue;
        PendingSlot& slot = cmder.Slot(i);
        slot.Arm(kAskedModule, 1);
        slot.seq = kWaitingSequence + static_cast<uint32_t>(i);
        slot.sent = true;
        model.seq[static_cast<size_t>(i)] = kWaitingSequence + static_cast<uint32_t>(i);
        model.result[static_cast<size_t>(i)] = -1;
        model.out[static_cast<size_t>(i)] = true;
    }
    // The model takes the whole stream in one pass, before any piece reaches the service.
    model.Stream(stream, streamSize);

    std::vector<Delivery> got;
    t_deliveries = &got;
    // Each piece arrives as one read does: queued as far as there is room,
    // then cut into packets, until the piece is in or nothing more fits.
    bool stalled = false;
    for (size_t c = 0; c + 1 < cuts.size() && !stalled; ++c) {
        size_t at = cuts[c];
        int idle = 0;
        while (at < cuts[c + 1]) {
            // Receive returns how many bytes it queued, which may be fewer than offered when the
            // queue is full.
            const uint32_t wrote = cmder.Receive(stream + at, static_cast<uint32_t>(cuts[c + 1] - at));
            at += wrote;
            if (wrote != 0) {
                idle = 0;
            } else if (++idle == 2) {
                stalled = true;
                break;
            }
        }
    }
    // Every whole packet was cut by the read that completed it: none waits
    // for a further read, also behind one skipped for its size.
    t_deliveries = nullptr;

    if (stats != nullptr) {
        stats->packets += model.packets;
        stats->delivered += model.deliveries.size();
        stats->oversize += model.oversize;
        stats->completed += model.completed;
        stats->closed += model.closed ? 1 : 0;
        stats->pieces += cuts.size() - 1;
        stats->bytes += streamSize;
    }
    // A stall is accepted only when the model closed the link; otherwise it is the reported
    // difference.
    if (stalled && !model.closed) return "the receive queue stalled on a stream that never closes the link";
    // Compare runs after Stop and Release and still reads the service's status and slots.
    cmder.Stop();
    cmder.Release();
    return Compare(cmder, model, got);
}

}  // namespace zq::fuzz
