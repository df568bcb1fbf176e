/*
 * Tests SYN_MODULE_CONFIG and SEND_FILES_CHANGED_NOTIFY against the scripted proxy. AnswerSync
 * installs a responder that answers each CMD_SYNC_CONFIG as MODULE_CONFIG with a CMD_SYNC_CONFIG_R
 * built from (module, code) pairs. The sync tests check how the library maps those codes into
 * ZQSyncResult entries, how it lays out its request and how it bounds counts. The notice tests
 * check the notice's byte layout and its limits on message length, file count and packet size.
 */
#include <cstdlib>
#include <cstring>

#include "command/CommandHarness.h"

namespace zq::test {
namespace {

// Module 5 answers with the given (module, code) entries; `announced`
// overrides the entry count it claims.
void AnswerSync(ScriptedProxy& proxy, std::vector<std::pair<uint16_t, uint32_t>> entries, uint32_t announced = 0) {
    proxy.SetResponder([entries, announced](ScriptedProxy& p, const Packet& request) {
        if (request.head.command != CMD_SYNC_CONFIG) return;
        // Reply layout: an 8-byte header with the entry count at offset 4, then 8 bytes per entry,
        // module id as u16 at +0 and code as u32 at +4; two entries make 24 bytes, and offset 0
        // stays zero.
        std::vector<uint8_t> payload(8 + 8 * entries.size(), 0);
        WriteU32(payload.data() + 4, announced != 0 ? announced : static_cast<uint32_t>(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i) {
            WriteU16(payload.data() + 8 + 8 * i, entries[i].first);
            WriteU32(payload.data() + 12 + 8 * i, entries[i].second);
        }
        Reply(p, request, MODULE_CONFIG, CMD_SYNC_CONFIG_R, payload);
    });
}

TEST_F(CommandTest, SyncMapsEachModulesCode) {
    ASSERT_TRUE(WaitRegistered());
    // Six entries come back although only three ids are asked for; the results list all six in
    // reply order, not only the requested ones.
    AnswerSync(proxy, {{7, 0}, {9, 17}, {11, 2}, {12, 1}, {13, 3}, {14, 4}});
    const uint16_t ids[] = {7, 9, 11};
    uint16_t count = 0;
    ZQSyncResult* results = nullptr;
    ASSERT_EQ(SYN_MODULE_CONFIG(0xAAAA, 0xBBBB, 3, ids, &count, &results, 3000), 0);
    ASSERT_EQ(count, 6);
    ASSERT_NE(results, nullptr);
    // Codes map as 0 to 22, 1 to 23, 3 to 24, 4 to 25, 17 to 26 and 2 to -1, each kept with its
    // module id.
    const std::pair<uint16_t, int32_t> expected[] = {{7, 22}, {9, 26}, {11, -1}, {12, 23}, {13, 24}, {14, 25}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(results[i].moduleId, expected[i].first);
        EXPECT_EQ(results[i].result, expected[i].second);
    }
    // The library allocates the results array; the caller releases it with free.
    std::free(results);

    const auto requests = proxy.PacketsWith(CMD_SYNC_CONFIG);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].head.dstModule, MODULE_CONFIG);
    const std::vector<uint8_t>& p = requests[0].payload;
    // Request layout: a 16-byte header with the first value at 4, the second at 8 and the count at
    // 12, then one u16 per id from 16; three ids make 22 bytes and the third, 11, sits at 20.
    ASSERT_EQ(p.size(), 16u + 6u);
    EXPECT_EQ(ReadU32(p.data() + 4), 0xAAAAu);
    EXPECT_EQ(ReadU32(p.data() + 8), 0xBBBBu);
    EXPECT_EQ(ReadU32(p.data() + 12), 3u);
    EXPECT_EQ(ReadU16(p.data() + 20), 11);
}

TEST_F(CommandTest, SyncCountsAndBounds) {
    ASSERT_TRUE(WaitRegistered());
    std::vector<uint16_t> ids(300, 7);
    uint16_t count = 0;
    // Count 0 gives ZQ_SYN_NO_MODULES and 257 gives ZQ_SYN_COUNT_TOO_BIG; neither gets far enough
    // to need a results pointer, so nullptr is passed.
    EXPECT_EQ(SYN_MODULE_CONFIG(0, 0, 0, ids.data(), &count, nullptr, 1000), ZQ_SYN_NO_MODULES);
    EXPECT_EQ(SYN_MODULE_CONFIG(0, 0, 257, ids.data(), &count, nullptr, 1000), ZQ_SYN_COUNT_TOO_BIG);
    // SYN_ALL_CONFIG is refused whatever its arguments.
    EXPECT_EQ(SYN_ALL_CONFIG(1, 2, 3, 4, 5), ZQ_API_NOT_SUPPORT);

    // A reply that claims more entries than it carries yields only those it carries.
    AnswerSync(proxy, {{7, 0}, {8, 0}}, 1000);
    ZQSyncResult* results = nullptr;
    // 65536+3 gets past the limit of 256 because the request carries 3, as the check below shows;
    // the reply announces 1000 entries but holds two.
    ASSERT_EQ(SYN_MODULE_CONFIG(0, 0, 65536 + 3, ids.data(), &count, &results, 3000), 0);
    EXPECT_EQ(count, 2);
    std::free(results);
    EXPECT_EQ(ReadU32(proxy.PacketsWith(CMD_SYNC_CONFIG).back().payload.data() + 12), 3u) << "count cut to 16 bits";

    // Without an answer the earlier reply is handed back with the time-out.
    proxy.SetResponder(nullptr);
    results = nullptr;
    Hold(20);
    EXPECT_EQ(SYN_MODULE_CONFIG(0, 0, 1, ids.data(), &count, &results, 200), ZQ_ERR_TIMEOUT);
    EXPECT_EQ(count, 2);
    std::free(results);
}

TEST_F(CommandTest, FilesChangedNoticeLayout) {
    ASSERT_TRUE(WaitRegistered());
    ZQFileEntry files[2] = {};
    std::strcpy(files[0].name, "/opt/zq/config/a.kvd");
    std::strcpy(files[1].name, "/opt/zq/config/b.kvd");
    // The destination 40+65536 is cut to 16 bits and reaches module 40.
    EXPECT_EQ(SEND_FILES_CHANGED_NOTIFY(40 + 65536, "config changed", files, 2), 0);
    // On the wire when the call returns; the proxy's thread may take a moment to record it.
    ASSERT_TRUE(proxy.WaitForCommand(CMD_FILES_CHANGED, 1s)) << "sent before the call returns";
    const auto notices = proxy.PacketsWith(CMD_FILES_CHANGED);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].head.dstModule, 40);
    const std::vector<uint8_t>& p = notices[0].payload;
    // Notice layout: a 264-byte header with the file count at 4 and the message at 8 in a 256-byte
    // field, then 260 bytes per ZQFileEntry; two files make 784 bytes, and the entries are copied
    // byte for byte.
    ASSERT_EQ(p.size(), 264u + 2 * 260u);
    EXPECT_EQ(ReadU32(p.data() + 4), 2u);
    EXPECT_STREQ(reinterpret_cast<const char*>(p.data() + 8), "config changed");
    // The last byte of the 256-byte message field is zero.
    EXPECT_EQ(p[8 + 255], 0);
    EXPECT_EQ(std::memcmp(p.data() + 264, files, sizeof files), 0);
}

TEST_F(CommandTest, FilesChangedNoticeChecks) {
    ASSERT_TRUE(WaitRegistered());
    ZQFileEntry file{};
    const std::string longest(255, 't');
    const std::string tooLong(256, 't');
    // 255 characters plus the terminator fill the 256-byte message field exactly; 256 characters
    // do not fit and give ZQ_ERR_STRING_BOUNDARY.
    EXPECT_EQ(SEND_FILES_CHANGED_NOTIFY(40, longest.c_str(), &file, 1), 0);
    EXPECT_EQ(SEND_FILES_CHANGED_NOTIFY(40, tooLong.c_str(), &file, 1), ZQ_ERR_STRING_BOUNDARY);
    // A count of 0 returns 0 even with no files to copy, while a null list with count 1 gives
    // ZQ_NOTIFY_FILES_NULL and a count of 257 gives ZQ_NOTIFY_COUNT_TOO_BIG.
    EXPECT_EQ(SEND_FILES_CHANGED_NOTIFY(40, "", &file, 0), 0);
    EXPECT_EQ(SEND_FILES_CHANGED_NOTIFY(40, "", nullptr, 1), ZQ_NOTIFY_FILES_NULL);
    EXPECT_EQ(SEND_FILES_CHANGED_NOTIFY(40, "", &file, 257), ZQ_NOTIFY_COUNT_TOO_BIG);
    // More than 30 files do not fit one packet: not sent, and not reported
    // as sent. From 252 on the 16-bit length would wrap to a short notice.
    const std::vector<ZQFileEntry> many(256);
    // 30 files make 264 + 30 * 260 = 8064 bytes and fit; 31 make 8324 and do not. At 252 files the
    // payload would be 65784 bytes, which a 16-bit length would wrap to 248.
    for (const int32_t n : {31, 252, 256}) EXPECT_EQ(SEND_FILES_CHANGED_NOTIFY(40, "", many.data(), n), ZQ_SEND_FAILED) << n;
    // Two calls above return 0, yet exactly one notice is expected at the proxy; the pause gives
    // any later packet time to arrive before the count is taken.
    ASSERT_TRUE(proxy.WaitForCommand(CMD_FILES_CHANGED, 3s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(proxy.PacketsWith(CMD_FILES_CHANGED).size(), 1u);
}

}  // namespace
}  // namespace zq::test
