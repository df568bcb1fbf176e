// The sync request and reply as bytes on the wire, and zqctl's config
// requests, which must never read as a sync request.
#include <gtest/gtest.h>

#include <vector>

#include "SyncWire.h"
#include "wire/ConfigControl.h"

namespace zq::configd {
namespace {

// Lays out a sync request by hand: four u32 fields at offsets 0, 4, 8 and 12, then one u16 per id
// from offset 16; count is written apart from ids so tests can make the two disagree.
std::vector<uint8_t> Request(uint32_t token, uint32_t v1, uint32_t v2, uint32_t count, const std::vector<uint16_t>& ids) {
    std::vector<uint8_t> out(16 + 2 * ids.size());
    wire::PutU32(out.data(), token);
    wire::PutU32(out.data() + 4, v1);
    wire::PutU32(out.data() + 8, v2);
    wire::PutU32(out.data() + 12, count);
    for (size_t i = 0; i < ids.size(); ++i) wire::PutU16(out.data() + 16 + 2 * i, ids[i]);
    return out;
}

TEST(SyncWire, ReadsTheRequestAsTheLibraryBuildsIt) {
    // Three ids give 16 + 2 × 3 = 22 bytes, which matches the count of 3.
    const std::vector<uint8_t> bytes = Request(0x01020304, 7, 0xFFFFFFFF, 3, {9, 7, 65535});
    SyncRequest r;
    ASSERT_EQ(ParseSyncRequest(bytes, r), SyncParse::Ok);
    EXPECT_EQ(r.token, 0x01020304u);
    EXPECT_EQ(r.value1, 7u);
    EXPECT_EQ(r.value2, 0xFFFFFFFFu);
    EXPECT_EQ(r.modules, (std::vector<uint16_t>{9, 7, 65535}));
    // 256 modules is the most a request holds.
    ASSERT_EQ(ParseSyncRequest(Request(1, 0, 0, 256, std::vector<uint16_t>(256, 3)), r), SyncParse::Ok);
    // 256 ids take 16 + 2 × 256 = 528 bytes, all read back.
    EXPECT_EQ(r.modules.size(), 256u);
}

// A request must be at least 16 bytes, carry a count from 1 to 256, and be exactly 16 + 2 × count
// bytes long.
TEST(SyncWire, RefusesRequestsWhoseLengthAndCountDisagree) {
    SyncRequest r;
    EXPECT_EQ(ParseSyncRequest({}, r), SyncParse::TooShort);
    EXPECT_EQ(ParseSyncRequest(std::vector<uint8_t>(15), r), SyncParse::TooShort);
    EXPECT_EQ(ParseSyncRequest(Request(1, 0, 0, 0, {}), r), SyncParse::CountZero);
    EXPECT_EQ(ParseSyncRequest(Request(1, 0, 0, 257, std::vector<uint16_t>(257, 3)), r), SyncParse::CountTooBig);
    // A count of 0xFFFFFFFF with one id gives CountTooBig, not LengthMismatch, so the count is
    // judged before the length is compared.
    EXPECT_EQ(ParseSyncRequest(Request(1, 0, 0, 0xFFFFFFFF, {1}), r), SyncParse::CountTooBig);
    EXPECT_EQ(ParseSyncRequest(Request(1, 0, 0, 3, {1, 2}), r), SyncParse::LengthMismatch);
    EXPECT_EQ(ParseSyncRequest(Request(1, 0, 0, 1, {1, 2}), r), SyncParse::LengthMismatch);
    // One id needs 18 bytes; the extra byte makes 19, which no whole number of u16 ids can fill.
    std::vector<uint8_t> odd = Request(1, 0, 0, 1, {1});
    odd.push_back(0);
    EXPECT_EQ(ParseSyncRequest(odd, r), SyncParse::LengthMismatch);
}

TEST(SyncWire, WritesTheReplyTheLibraryReads) {
    const SyncResult results[] = {{7, 0}, {9, 17}};
    const std::vector<uint8_t> bytes = EncodeSyncReply(0xAABBCCDD, results);
    // Token and count are written little-endian, then each result takes eight bytes: the module id
    // first and its code in the last four.
    const std::vector<uint8_t> expected = {0xDD, 0xCC, 0xBB, 0xAA, 2, 0, 0, 0,  //
                                           7, 0, 0, 0, 0, 0, 0, 0,              //
                                           9, 0, 0, 0, 17, 0, 0, 0};
    EXPECT_EQ(bytes, expected);
    // 256 results give 8 + 8 × 256 = 2056 bytes.
    EXPECT_EQ(EncodeSyncReply(5, std::vector<SyncResult>(256)).size(), 2056u);
}

TEST(ConfigControl, RequestsRoundTripAndNeverReadAsSyncRequests) {
    // Fields in order are requestId, kind, module, versionA, versionB and first, as the checks
    // below compare them.
    const wire::ConfigRequest q{0xDEADBEEF, wire::kConfigDiff, 513, 3, 0x1122334455667788ull, 40};
    const std::vector<uint8_t> bytes = wire::EncodeConfigRequest(q);
    ASSERT_EQ(bytes.size(), wire::kConfigRequestSize);
    EXPECT_TRUE(wire::IsConfigRequest(bytes));
    SyncRequest ignored;
    // Recognized as a config request, the same bytes must also fail ParseSyncRequest, so neither
    // reading can be mistaken for the other.
    EXPECT_NE(ParseSyncRequest(bytes, ignored), SyncParse::Ok);
    const auto back = wire::DecodeConfigRequest(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->requestId, q.requestId);
    EXPECT_EQ(back->kind, q.kind);
    EXPECT_EQ(back->module, q.module);
    EXPECT_EQ(back->versionA, q.versionA);
    EXPECT_EQ(back->versionB, q.versionB);
    EXPECT_EQ(back->first, q.first);
    // A sync request whose token happens to be the magic is still a sync request.
    const std::vector<uint8_t> sync = Request(wire::kConfigControlMagic, 0, 0, 1, {7});
    EXPECT_FALSE(wire::IsConfigRequest(sync));
    // Dropping the last byte leaves one short of kConfigRequestSize, and decoding yields an empty
    // optional.
    std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 1);
    EXPECT_FALSE(wire::DecodeConfigRequest(cut));
}

TEST(ConfigControl, RepliesRoundTripAndCutOnesAreRefused) {
    wire::ConfigReply r;
    r.requestId = 9;
    r.kind = wire::kConfigShow;
    r.module = 7;
    r.total = 40;
    r.first = 2;
    r.version = 4;
    r.shown = wire::VersionRecord{4, 1765000000123, 1, 2, 2, 300, "host-a"};
    // Both entries start with a default hash and only the second is filled with 0xAB; its 254-byte
    // name carries a long name through the round trip.
    r.files.push_back({"a.conf", 100, {}});
    r.files.push_back({"sub/" + std::string(250, 'x'), 200, {}});
    r.files[1].sha256.fill(0xAB);
    const std::vector<uint8_t> bytes = wire::EncodeConfigReply(r);
    const auto back = wire::DecodeConfigReply(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->total, 40u);
    EXPECT_EQ(back->first, 2u);
    ASSERT_TRUE(back->shown);
    EXPECT_EQ(back->shown->origin, "host-a");
    EXPECT_EQ(back->shown->timeMs, 1765000000123);
    ASSERT_EQ(back->files.size(), 2u);
    EXPECT_EQ(back->files[1].name, r.files[1].name);
    EXPECT_EQ(back->files[1].sha256, r.files[1].sha256);
    // Every prefix, from 0 bytes up to one short of the whole reply, must be refused, so no field
    // may be read past the end of the input.
    for (size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_FALSE(wire::DecodeConfigReply(std::span(bytes.data(), cut))) << cut;
}

}  // namespace
}  // namespace zq::configd
