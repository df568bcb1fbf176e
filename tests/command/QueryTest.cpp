/*
 * Tests the query exports through the library's public calls, first against a scripted proxy in
 * CommandTest and then with no proxy listening in LinkDownTest. In each test, a responder set on
 * the proxy runs on the proxy's thread for every request and scripts the answer, a
 * transfer-failure report or silence. The test then calls an export and checks its result code,
 * the caller's output record, the packets the proxy saw and what reached the host callback. Shared
 * values let a test change the responder's answer between calls. A held clock makes waits that
 * must run out pass at once, without real seconds.
 */
#include <cstring>
#include <ctime>
#include <future>
#include <optional>

#include "command/CommandHarness.h"
#include "support/HeldClock.h"

namespace zq::test {
namespace {

// Module 7 answers status requests with `reported`.
void AnswerStatus(ScriptedProxy& proxy, uint32_t reported) {
    // Runs on the proxy's thread for each request. Reply copies the request's 4-byte token over
    // payload bytes 0..3, so the status sits at offset 4. Answering as the request's dstModule
    // makes the reply come from the module that was asked.
    proxy.SetResponder([reported](ScriptedProxy& p, const Packet& request) {
        if (request.head.command != CMD_MODULE_STATUS) return;
        std::vector<uint8_t> payload(8, 0);
        WriteU32(payload.data() + 4, reported);
        Reply(p, request, request.head.dstModule, CMD_MODULE_STATUS_R, payload);
    });
}

TEST_F(CommandTest, ModuleStatusReplyReachesTheCallerAndTheCallback) {
    ASSERT_TRUE(WaitRegistered());
    AnswerStatus(proxy, 2);
    int32_t status = 99;
    EXPECT_EQ(GET_MODULE_STATUS(7, &status, 3000), 0);
    EXPECT_EQ(status, 2);
    const auto requests = proxy.PacketsWith(CMD_MODULE_STATUS);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].head.dstModule, 7);
    // A status request carries only the 4-byte token; the 8-byte reply reaches the callback whole,
    // token first.
    EXPECT_EQ(requests[0].head.length, 4u);
    ASSERT_TRUE(Deliveries::Get().WaitCount(1, 1s));
    const Delivery d = Deliveries::Get().Items()[0];
    EXPECT_EQ(d.src, 7u);
    ASSERT_EQ(d.payload.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(d.payload.begin(), d.payload.begin() + 4), requests[0].payload) << "token echoed";
}

TEST_F(CommandTest, ReportedStatusIsMapped) {
    ASSERT_TRUE(WaitRegistered());
    // Reported values 0, 1 and 2 pass through, 3 is seen as 0, and 5 and 0xFFFFFFFF are seen as
    // -1.
    const std::pair<uint32_t, int32_t> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {5, -1}, {0xFFFFFFFF, -1}};
    for (const auto& [reported, seen] : cases) {
        AnswerStatus(proxy, reported);
        int32_t status = 99;
        EXPECT_EQ(GET_MODULE_STATUS(7, &status, 3000), 0) << reported;
        EXPECT_EQ(status, seen) << reported;
    }
}

TEST_F(CommandTest, TimeoutKeepsTheEarlierAnswer) {
    ASSERT_TRUE(WaitRegistered());
    AnswerStatus(proxy, 2);
    int32_t status = 0;
    ASSERT_EQ(GET_MODULE_STATUS(7, &status, 3000), 0);
    // With no responder the second request goes unanswered, so only its time-out can end it.
    proxy.SetResponder(nullptr);
    status = 99;
    // At 20 times real time, the 300 ms time-out passes in about 15 ms of real time, which the
    // 1500 ms bound allows for.
    Hold(20);
    const uint32_t start = HeldClock::Now();
    const auto realStart = std::chrono::steady_clock::now();
    EXPECT_EQ(GET_MODULE_STATUS(7, &status, 300), ZQ_ERR_TIMEOUT);
    EXPECT_EQ(status, 2) << "the slot still holds the earlier reply";
    EXPECT_GE(HeldClock::Since(start), 300u);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, 1500ms) << "bounded by the time-out and the polling grain";
}

// Only the module asked answers: the proxy's answer, and one from a module
// that was not asked, complete nothing (they still reach the callback).
TEST_F(CommandTest, StatusReplyFromAnyoneButTheModuleAskedCompletesNothing) {
    ASSERT_TRUE(WaitRegistered());
    Hold();
    // Pairs of module asked and module answering; none matches, so each call must time out.
    const std::pair<uint16_t, uint16_t> cases[] = {{0, MODULE_PROXY}, {7, 9}, {7, MODULE_PROXY}};
    for (const auto& [asked, answering] : cases) {
        // Copied because a lambda cannot capture a structured binding before C++20.
        const uint16_t from = answering;
        proxy.SetResponder([from](ScriptedProxy& p, const Packet& request) {
            std::vector<uint8_t> payload(8, 0);
            WriteU32(payload.data() + 4, 2);
            if (request.head.command == CMD_MODULE_STATUS) Reply(p, request, from, CMD_MODULE_STATUS_R, payload);
        });
        Deliveries::Get().Clear();
        int32_t status = 99;
        auto asking = std::async(std::launch::async, [&] { return GET_MODULE_STATUS(asked, &status, 400); });
        // The wrong answer has come and gone past the slot; only then is the time up.
        EXPECT_TRUE(Deliveries::Get().WaitCount(1, 3s));
        // The wrong reply has already reached the callback, so forcing the 400 ms here cannot end
        // the wait before that reply was handled.
        clock->Advance(400ms);
        EXPECT_EQ(asking.get(), ZQ_ERR_TIMEOUT) << asked << " answered by " << answering;
        EXPECT_EQ(status, 0) << "the slot holds no answer of a module not asked";
        EXPECT_EQ(Deliveries::Get().Items().size(), 1u);
    }
}

TEST_F(CommandTest, TransferFailureReportsEndTheWait) {
    ASSERT_TRUE(WaitRegistered());
    struct Case {
        uint32_t errorCode;
        int32_t linkResult;    // GET_PROXY_LINK_INFO
        int32_t statusResult;  // GET_MODULE_STATUS
    };
    // For the link query the error codes 0..3 give 18..21, and any other code, as 9 here, gives
    // 27. The status query differs only for code 2, where it succeeds with status 3.
    const Case cases[] = {{0, 18, 18}, {1, 19, 19}, {2, 20, 0}, {3, 21, 21}, {9, 27, 27}};
    for (const Case& c : cases) {
        proxy.SetResponder([c](ScriptedProxy& p, const Packet& request) { ReportUndelivered(p, request, c.errorCode); });
        ZQLinkInfo link{};
        link.size = sizeof link;
        EXPECT_EQ(GET_PROXY_LINK_INFO(&link, 3000), c.linkResult) << "error code " << c.errorCode;
        int32_t status = 99;
        EXPECT_EQ(GET_MODULE_STATUS(7, &status, 3000), c.statusResult) << "error code " << c.errorCode;
        if (c.errorCode == 2) {
            EXPECT_EQ(status, 3) << "an unreachable module has status 3";
        }
    }
}

TEST_F(CommandTest, ReportForAnotherSequenceChangesNothing) {
    ASSERT_TRUE(WaitRegistered());
    proxy.SetResponder([](ScriptedProxy& p, const Packet& request) {
        Packet other = request;
        // Shifting the sequence by 1000 makes the report name a packet that no slot sent, so the
        // 400 ms wait runs out in real time.
        other.head.sequence += 1000;
        ReportUndelivered(p, other, 2);
    });
    ZQLinkInfo link{};
    link.size = sizeof link;
    EXPECT_EQ(GET_PROXY_LINK_INFO(&link, 400), ZQ_ERR_TIMEOUT);
}

TEST_F(CommandTest, LinkRecordsPassThroughFromTheirOffsets) {
    ASSERT_TRUE(WaitRegistered());
    // 1344 bytes fill ZQLinkInfo after its 4-byte size field: 1348 - 4. The pattern i*7+1 makes
    // bytes taken from the wrong offset show.
    std::vector<uint8_t> body(1344);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7 + 1);
    proxy.SetResponder([body](ScriptedProxy& p, const Packet& request) {
        std::vector<uint8_t> payload(4, 0);
        if (request.head.command == CMD_DEVICE_LINK_INFO) {
            // A device reply holds the token, then 4 bytes of 0xEE that are not copied, then the
            // record from offset 8. A proxy reply holds the token and then the record from offset
            // 4.
            payload.resize(8, 0xEE);
            payload.insert(payload.end(), body.begin(), body.end());
            Reply(p, request, MODULE_PROXY, CMD_DEVICE_LINK_INFO_R, payload);
        } else if (request.head.command == CMD_PROXY_LINK_INFO) {
            payload.insert(payload.end(), body.begin(), body.end());
            Reply(p, request, MODULE_PROXY, CMD_PROXY_LINK_INFO_R, payload);
        }
    });
    ZQLinkInfo link{};
    link.size = sizeof link;
    ASSERT_EQ(GET_PROXY_LINK_INFO(&link, 3000), 0);
    EXPECT_EQ(link.size, 1348u);
    EXPECT_EQ(std::memcmp(link.data, body.data(), body.size()), 0);
    ZQLinkInfo device{};
    device.size = sizeof device;
    ASSERT_EQ(GET_DEVICE_LINK_INFO(0x01020304, &device, 3000), 0);
    EXPECT_EQ(std::memcmp(device.data, body.data(), body.size()), 0);
    const auto requests = proxy.PacketsWith(CMD_DEVICE_LINK_INFO);
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].payload.size(), 8u);
    EXPECT_EQ(ReadU32(requests[0].payload.data() + 4), 0x01020304u);
}

TEST_F(CommandTest, ShortReplyLeavesZerosNotStaleBytes) {
    ASSERT_TRUE(WaitRegistered());
    Shared<bool> full(true);
    proxy.SetResponder([&full](ScriptedProxy& p, const Packet& request) {
        // In the short reply, 10 bytes minus the 4-byte token leave 6 bytes of 0xAA for
        // data[0..5]. Everything after them must be zero, not the 0xAA of the first reply.
        std::vector<uint8_t> payload(full.Get() ? 1348 : 10, 0xAA);
        Reply(p, request, MODULE_PROXY, CMD_PROXY_LINK_INFO_R, payload);
    });
    ZQLinkInfo link{};
    link.size = sizeof link;
    ASSERT_EQ(GET_PROXY_LINK_INFO(&link, 3000), 0);
    EXPECT_EQ(link.data[100], 0xAA);
    full.Set(false);
    ASSERT_EQ(GET_PROXY_LINK_INFO(&link, 3000), 0);
    EXPECT_EQ(link.data[0], 0xAA);
    EXPECT_EQ(link.data[5], 0xAA);
    EXPECT_EQ(link.data[6], 0);
    EXPECT_EQ(link.data[1343], 0);
}

// Layout: token at 0, which Reply overwrites; client status at 4; the 16-bit word at 8; the year
// at 12; month, day, hour, minute and second at 14..18; three 32-bit values at 20, 24 and 28.
std::vector<uint8_t> ClientReply(int year, int month, int day) {
    std::vector<uint8_t> r(32, 0);
    WriteU16(r.data() + 4, 1);
    WriteU16(r.data() + 8, 0x0A0B);
    WriteU16(r.data() + 12, static_cast<uint16_t>(year));
    r[14] = static_cast<uint8_t>(month);
    r[15] = static_cast<uint8_t>(day);
    r[16] = 9;
    r[17] = 5;
    r[18] = 30;
    WriteU32(r.data() + 20, 11);
    WriteU32(r.data() + 24, 22);
    WriteU32(r.data() + 28, 33);
    return r;
}

TEST_F(CommandTest, ProxyClientRecordTakesLocalTimeOrNow) {
    ASSERT_TRUE(WaitRegistered());
    Shared<std::vector<uint8_t>> reply;
    proxy.SetResponder([&reply](ScriptedProxy& p, const Packet& request) { Reply(p, request, MODULE_PROXY, CMD_PROXY_CLIENT_INFO_R, reply.Get()); });

    reply.Set(ClientReply(2010, 5, 17));
    ZQProxyClientInfo info{};
    info.size = sizeof info;
    ASSERT_EQ(GET_PROXY_CLIENT_INFO(&info, 3000), 0);
    std::tm tm{};
    // tm_year counts from 1900, so 110 is 2010, and tm_mon counts from 0, so 4 is May. An isdst of
    // -1 lets mktime choose daylight saving as a local-time conversion would.
    tm.tm_year = 110;
    tm.tm_mon = 4;
    tm.tm_mday = 17;
    tm.tm_hour = 9;
    tm.tm_min = 5;
    tm.tm_sec = 30;
    tm.tm_isdst = -1;
    EXPECT_EQ(info.time, static_cast<uint32_t>(std::mktime(&tm)));
    EXPECT_EQ(info.size, 24u);
    EXPECT_EQ(info.clientStatus, 1);
    EXPECT_EQ(info.clientWord, 0x0A0B);
    EXPECT_EQ(info.value1, 11u);
    EXPECT_EQ(info.value2, 22u);
    EXPECT_EQ(info.value3, 33u);

    // Month 13, year 1899, day 0, and a 6-byte reply too short to hold a date.
    for (const auto& bad : {ClientReply(1900, 13, 1), ClientReply(1899, 5, 1), ClientReply(2010, 5, 0), std::vector<uint8_t>(6, 0)}) {
        reply.Set(bad);
        const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
        ASSERT_EQ(GET_PROXY_CLIENT_INFO(&info, 3000), 0);
        // The subtraction is unsigned: a time before `now` wraps to a huge value and fails. The
        // check therefore holds only for a time from now to now+5.
        EXPECT_LE(info.time - now, 5u) << "an invalid date gives the current time";
    }
}

TEST_F(CommandTest, UpdateClientRecord) {
    ASSERT_TRUE(WaitRegistered());
    // 99 means answer normally; any other value makes the responder report a transfer failure with
    // that code.
    Shared<uint32_t> errorCode(99);
    proxy.SetResponder([&errorCode](ScriptedProxy& p, const Packet& request) {
        if (errorCode.Get() != 99) {
            ReportUndelivered(p, request, errorCode.Get());
            return;
        }
        std::vector<uint8_t> payload(1044, 0x33);
        // Status reported 3 at offset 8, which the record shows as 0; all other bytes are 0x33.
        WriteU32(payload.data() + 8, 3);
        Reply(p, request, MODULE_UPDATE_CLIENT, CMD_UPDATE_CLIENT_INFO_R, payload);
    });
    ZQUpdateClientInfo info{};
    // A size 4 bytes short is rejected before any request is sent.
    info.size = 1040;
    EXPECT_EQ(GET_UPDATE_CLIENT_INFO(&info, 3000), ZQ_ERR_STUCT_SIZE_NOMATCH);
    EXPECT_TRUE(proxy.PacketsWith(CMD_UPDATE_CLIENT_INFO).empty()) << "nothing sent";
    info.size = sizeof info;
    ASSERT_EQ(GET_UPDATE_CLIENT_INFO(&info, 3000), 0);
    EXPECT_EQ(info.size, 1044u);
    EXPECT_EQ(info.value0, 0x33333333u);
    EXPECT_EQ(info.status, 0u) << "reported 3 is seen as 0";
    EXPECT_EQ(info.data[1023], 0x33);
    EXPECT_EQ(proxy.PacketsWith(CMD_UPDATE_CLIENT_INFO)[0].head.dstModule, MODULE_UPDATE_CLIENT);

    // Error code 2 still gives 0, with status 3 and the rest of the record zeroed.
    errorCode.Set(2);
    ASSERT_EQ(GET_UPDATE_CLIENT_INFO(&info, 3000), 0);
    EXPECT_EQ(info.status, 3u);
    EXPECT_EQ(info.value0, 0u);
    EXPECT_EQ(info.data[1023], 0);
}

class LinkDownTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            // The scripted proxy is destroyed at once, so its port has no listener and the library
            // never links.
            ScriptedProxy gone;
            port = gone.Port();
        }
        env = std::make_unique<LinkEnvironment>(port);
        platform::SetTraceFilePath(env->dir.File("trace.log"));
        ASSERT_EQ(INIT_ZQ_CMDER(23, &env->log, nullptr), 0);
    }
    void TearDown() override { END_ZQ_CMDER(); }
    // Held by the tests that wait out the link; it outlives the library.
    std::optional<HeldClock> clock;
    uint16_t port = 0;
    std::unique_ptr<LinkEnvironment> env;
};

TEST_F(LinkDownTest, QueriesTakeTheirLinkDownExits) {
    int32_t status = 99;
    // While the link is down, a status query for module 0 returns 0 with status 3. One for module
    // 7 returns ZQ_PROXY_UNLINK and leaves the output untouched.
    EXPECT_EQ(GET_MODULE_STATUS(0, &status, 200), 0);
    EXPECT_EQ(status, 3);
    status = 99;
    EXPECT_EQ(GET_MODULE_STATUS(7, &status, 200), ZQ_PROXY_UNLINK);
    EXPECT_EQ(status, 99);
    ZQProxyClientInfo client;
    std::memset(&client, 0x55, sizeof client);
    client.size = sizeof client;
    // The proxy client query succeeds even with no time-out, returning status 3 and zeros.
    EXPECT_EQ(GET_PROXY_CLIENT_INFO(&client, 0), 0);
    EXPECT_EQ(client.size, 24u);
    EXPECT_EQ(client.clientStatus, 3);
    EXPECT_EQ(client.clientWord, 0);
    EXPECT_EQ(client.time, 0u);
    EXPECT_EQ(client.value3, 0u);
    ZQLinkInfo link{};
    link.size = sizeof link;
    EXPECT_EQ(GET_PROXY_LINK_INFO(&link, 0), ZQ_PROXY_UNLINK);
    EXPECT_EQ(GET_DEVICE_LINK_INFO(1, &link, 0), ZQ_PROXY_UNLINK);
    ZQUpdateClientInfo update{};
    update.size = sizeof update;
    EXPECT_EQ(GET_UPDATE_CLIENT_INFO(&update, 0), ZQ_PROXY_UNLINK);
}

TEST_F(LinkDownTest, SyncAndNoticeNoteTheTraceLine) {
    clock.emplace(20);  // the waits for the link, 3 s and 1 s, in moments
    uint16_t count = 9;
    const uint16_t ids[] = {7};
    EXPECT_EQ(SYN_MODULE_CONFIG(1, 2, 1, ids, &count, nullptr, 0), ZQ_PROXY_UNLINK);
    EXPECT_EQ(env->dir.Read("trace.log"), "SendFilesChangedNotify,ProxyUnlink\n");
    const uint32_t start = HeldClock::Now();
    EXPECT_EQ(SEND_FILES_CHANGED_NOTIFY(7, "x", nullptr, 300), ZQ_PROXY_UNLINK) << "the link is checked first";
    // The notice waits at least 3000 ms of library time for the link, though its own time-out is
    // 300.
    EXPECT_GE(HeldClock::Since(start), 3000u);
    EXPECT_EQ(env->dir.Read("trace.log"), "SendFilesChangedNotify,ProxyUnlink\nSendFilesChangedNotify,ProxyUnlink\n");
    EXPECT_EQ(REPORT_REALWATCH_INFO(7, 0, nullptr), ZQ_PROXY_UNLINK);
    // Each trace line, "SendFilesChangedNotify,ProxyUnlink" and a newline, is 22 + 1 + 11 + 1 = 35
    // characters, and two lines make 70.
    EXPECT_EQ(env->dir.Read("trace.log").size(), 2 * 35u) << "a report notes nothing";
    EXPECT_EQ(SEND_CMD_TO_LOCALMODULE(7, 1, 0, nullptr), 0) << "sends succeed whatever happened";
}

}  // namespace
}  // namespace zq::test
