#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "command/ZQCmder.h"
#include "support/HeldClock.h"
#include "support/PacketBytes.h"

namespace zq {
namespace {

// A command service whose link state the test sets by hand.
class StandaloneCmder : public ZQCmder {
public:
    void SetStatus(LinkStatus s) { AssumeStatus(s); }
    void SetHandOverWait(uint32_t ms) { m_handOverWaitMs = ms; }
    using ZQCmder::OnCmd;
    using ZQCmder::OnRelease;
    using ZQCmder::OnTimer;
    using ZQCmder::OnTransferFailed;

    // Module `src` answers a status request with `reported`.
    void StatusAnswer(uint16_t src, uint32_t reported) {
        std::vector<uint8_t> payload(8, 0);
        WriteU32(payload.data() + 4, reported);
        const std::vector<uint8_t> bytes =
            test::PacketBytes(MakeCmdHead(kAddressNone, kAddressNone, src, 23, 0, 1, CMD_MODULE_STATUS_R, 8), payload);
        OnCmd(Packet{CmdHead::Decode(bytes.data()), bytes});
    }
};

class RecordingRequest : public CmdRequest {
public:
    RecordingRequest(ZQCmder& cmder, int id, std::vector<int>& ran) : CmdRequest(cmder), m_id(id), m_ran(ran) {}
    int32_t Run() override {
        m_ran.push_back(m_id);
        return 0;
    }

private:
    int m_id;
    std::vector<int>& m_ran;
};

// Every request of this kind is made at the same address, as an allocator
// may well place the next request where the last one was freed. One lives
// at a time.
class PinnedRequest : public RecordingRequest {
public:
    using RecordingRequest::RecordingRequest;
    static void* operator new(std::size_t size) {
        if (size > sizeof s_place) throw std::bad_alloc();
        return s_place;
    }
    static void operator delete(void*) {}

private:
    alignas(std::max_align_t) static inline unsigned char s_place[64];
};

void Tick(StandaloneCmder& cmder, test::HeldClock& clock) {
    for (int i = 0; i < 3; ++i) {
        cmder.OnTimer();
        clock.Advance(std::chrono::milliseconds(110));
    }
}

TEST(RequestQueue, StaysQueuedWhileDownAndDrainsNewestFirstOnceRegistered) {
    test::HeldClock clock(0);
    StandaloneCmder cmder;
    std::vector<int> ran;
    for (int id = 1; id <= 3; ++id) cmder.QueueRequest(std::make_unique<RecordingRequest>(cmder, id, ran));
    cmder.SetStatus(REGISTERING);
    Tick(cmder, clock);
    EXPECT_TRUE(ran.empty());
    cmder.SetStatus(REGISTERED);
    Tick(cmder, clock);
    EXPECT_EQ(ran, (std::vector<int>{3, 2, 1}));
}

TEST(RequestQueue, ReleaseDropsWithoutRunning) {
    StandaloneCmder cmder;
    std::vector<int> ran;
    cmder.QueueRequest(std::make_unique<RecordingRequest>(cmder, 1, ran));
    cmder.OnRelease();
    EXPECT_EQ(cmder.TakeRequest(), nullptr);
    EXPECT_TRUE(ran.empty());
}

// A report's caller takes its request back when it waited too long. Its
// request may have run and been freed meanwhile, and a notice's request made
// at the same address: that one must stay queued, or the notice's caller
// would wait for a send that never comes.
TEST(RequestQueue, WithdrawalNeverTakesAnotherRequestAtTheSameAddress) {
    StandaloneCmder cmder;
    std::vector<int> ran;
    auto report = std::make_unique<PinnedRequest>(cmder, 1, ran);
    const CmdRequest* reportAddress = report.get();
    const ZQCmder::RequestId reportId = cmder.QueueRequest(std::move(report));
    cmder.TakeRequest()->Run();  // run and freed

    auto notice = std::make_unique<PinnedRequest>(cmder, 2, ran);
    ASSERT_EQ(notice.get(), reportAddress);
    const ZQCmder::RequestId noticeId = cmder.QueueRequest(std::move(notice));
    EXPECT_NE(noticeId, reportId);
    EXPECT_FALSE(cmder.Withdraw(reportId)) << "the report is gone; the notice at its address is not the report";
    std::unique_ptr<CmdRequest> taken = cmder.TakeRequest();
    ASSERT_NE(taken, nullptr) << "the notice is still queued";
    taken->Run();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_FALSE(cmder.Withdraw(noticeId)) << "taken by the link thread: no longer to be taken back";
    taken.reset();

    const ZQCmder::RequestId third = cmder.QueueRequest(std::make_unique<PinnedRequest>(cmder, 3, ran));
    EXPECT_TRUE(cmder.Withdraw(third));
    EXPECT_EQ(cmder.TakeRequest(), nullptr) << "a request taken back never runs";
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

// A caller asked module 7 and gave up; the next caller asks module 9. The
// answer of 7 that comes only now is not the answer to 9.
TEST(RequestQueue, LateStatusAnswerOfTheModuleAskedBeforeCompletesNothing) {
    StandaloneCmder cmder;
    PendingSlot& slot = cmder.Slot(SLOT_MODULE_STATUS);
    slot.Arm(7, 1);
    slot.Clear();  // its wait ended with a time-out
    slot.result.store(ZQ_ERR_TIMEOUT);
    slot.Arm(9, 2);
    cmder.StatusAnswer(7, 2);
    EXPECT_TRUE(slot.Waiting());
    EXPECT_EQ(ReadU32(slot.reply.data()), 0u) << "nothing of module 7's answer is filed";
    cmder.StatusAnswer(9, 1);
    EXPECT_EQ(slot.result.load(), ZQ_OK);
    EXPECT_EQ(ReadU32(slot.reply.data()), 1u);
}

TEST(RequestQueue, ShortTransferReportIsIgnored) {
    StandaloneCmder cmder;
    cmder.Slot(SLOT_PROXY_LINK).Arm(MODULE_PROXY, 1);
    cmder.Slot(SLOT_PROXY_LINK).seq = 0x0100;
    cmder.Slot(SLOT_PROXY_LINK).sent = true;
    std::vector<uint8_t> report(31, 0);
    report[21] = 1;  // sequence 0x0100, but the error code would lie past the end
    cmder.OnTransferFailed(report.data(), static_cast<uint32_t>(report.size()));
    EXPECT_EQ(cmder.Slot(SLOT_PROXY_LINK).result.load(), -1);
    report.resize(36, 0);
    report[28] = 2;
    cmder.OnTransferFailed(report.data(), static_cast<uint32_t>(report.size()));
    EXPECT_EQ(cmder.Slot(SLOT_PROXY_LINK).result.load(), ZQ_ERR_DST_MOUDLE_UNREACHABLE);
    EXPECT_EQ(cmder.Slot(SLOT_PROXY_LINK).seq.load(), 0u);
}

// A failure report names the sequence of the packet it could not deliver;
// it ends a wait only for a request that is out. An idle slot, and one whose
// request is still queued, hold sequence 0 as well.
TEST(RequestQueue, FailureReportMatchesOnlyARequestThatIsOutAndAwaited) {
    struct Case {
        const char* name;
        bool waiting;
        bool sent;
        uint32_t seq;
        bool matches;
    };
    const Case cases[] = {
        {"idle", false, false, 0, false},
        {"queued, not sent yet", true, false, 0, false},
        {"sent with sequence 0", true, true, 0, true},
        {"sent, its caller gone", false, true, 0, false},
    };
    for (const Case& c : cases) {
        StandaloneCmder cmder;
        PendingSlot& slot = cmder.Slot(SLOT_DEVICE_LINK);
        if (c.waiting) slot.Arm(MODULE_PROXY, 1);
        slot.seq = c.seq;
        slot.sent = c.sent;
        const int32_t before = slot.result.load();
        std::vector<uint8_t> report(36, 0);  // sequence 0, error code 2
        report[28] = 2;
        cmder.OnTransferFailed(report.data(), static_cast<uint32_t>(report.size()));
        for (int i = 0; i < SLOT_COUNT; ++i) {
            if (i == SLOT_DEVICE_LINK) continue;
            EXPECT_EQ(cmder.Slot(i).result.load(), 0) << c.name << ": idle slot " << i;
        }
        EXPECT_EQ(slot.result.load(), c.matches ? ZQ_ERR_DST_MOUDLE_UNREACHABLE : before) << c.name;
    }
}

// A report or notice whose request the link thread never takes (the link
// dropped right after it was queued) ends with "Proxy unlink" after its
// wait, and is taken back: nothing of it goes out later.
TEST(RequestQueue, ReportAndNoticeNeverSentEndWithUnlinkAndAreTakenBack) {
    test::HeldClock clock(20);  // the waits to hand over, in moments
    StandaloneCmder cmder;
    cmder.SetStatus(REGISTERED);
    cmder.SetHandOverWait(300);
    const ZQWatchRecord record{1, 2, 3, 4};
    const ZQFileEntry file{};
    EXPECT_EQ(cmder.ReportRealWatchInfo(7, 1, &record), ZQ_PROXY_UNLINK);
    EXPECT_EQ(cmder.TakeRequest(), nullptr);
    EXPECT_EQ(cmder.SendFilesChangedNotify(9, "changed", &file, 1), ZQ_PROXY_UNLINK);
    EXPECT_EQ(cmder.TakeRequest(), nullptr);
}

}  // namespace
}  // namespace zq
