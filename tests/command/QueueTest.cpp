#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "command/ZQCmder.h"
#include "platform/LibraryClock.h"

namespace zq {
namespace {

// A command service whose link state the test sets by hand.
class StandaloneCmder : public ZQCmder {
public:
    void SetStatus(LinkStatus s) { m_commStatus = s; }
    using ZQCmder::OnRelease;
    using ZQCmder::OnTimer;
    using ZQCmder::OnTransferFailed;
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

void Tick(StandaloneCmder& cmder) {
    for (int i = 0; i < 3; ++i) {
        LibraryClockRefresh();
        cmder.OnTimer();
        std::this_thread::sleep_for(std::chrono::milliseconds(110));
    }
}

TEST(RequestQueue, StaysQueuedWhileDownAndDrainsNewestFirstOnceRegistered) {
    StandaloneCmder cmder;
    std::vector<int> ran;
    for (int id = 1; id <= 3; ++id) cmder.QueueRequest(std::make_unique<RecordingRequest>(cmder, id, ran));
    cmder.SetStatus(REGISTERING);
    Tick(cmder);
    EXPECT_TRUE(ran.empty());
    cmder.SetStatus(REGISTERED);
    Tick(cmder);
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

TEST(RequestQueue, ShortTransferReportIsIgnored) {
    StandaloneCmder cmder;
    cmder.Slot(SLOT_PROXY_LINK).seq = 0x0100;
    cmder.Slot(SLOT_PROXY_LINK).result = -1;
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

}  // namespace
}  // namespace zq
