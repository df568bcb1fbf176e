// The observer of transfer-failure reports that a statically linked host
// may set: what it is handed, when, and that a cleared one stays silent.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "command/ZQCmder.h"
#include "support/PacketBytes.h"
#include "support/ProxySettings.h"
#include "support/TempDir.h"

namespace zq {
namespace {

// The command service without a socket: bytes go straight into the
// receive path, as a read would put them there.
class FailureObserver : public ::testing::Test {
protected:
    void SetUp() override {
        test::UseProxyPort(dir, 1);
        ASSERT_TRUE(cmder.InitLink(23));
        cmder.AssumeStatus(REGISTERED);
    }
    void TearDown() override {
        cmder.Release();
        platform::ResetSeams();
    }

    // A report from `src` whose payload is the first `length` bytes of `undelivered`'s header.
    void Report(const CmdHead& undelivered, uint32_t length = kCmdHeadSize, uint16_t src = MODULE_PROXY) {
        std::vector<uint8_t> payload = test::PacketBytes(undelivered);
        payload.resize(length);
        const std::vector<uint8_t> packet =
            test::PacketBytes(MakeCmdHead(kAddressNone, kAddressNone, src, 23, 0, 5, CMD_TRANSFER_FAILED, length), payload);
        ASSERT_EQ(cmder.Receive(packet.data(), static_cast<uint32_t>(packet.size())), packet.size());
    }

    test::TempDir dir;
    ZQCmder cmder;
};

// What a call of SEND_CMD_TO_PROXY put on the wire, with the proxy's verdict.
CmdHead Undelivered(uint32_t sequence, uint32_t errorCode) {
    CmdHead h = MakeCmdHead(0x0A000002, kDeviceAddressProxy, 23, 41, 0, sequence, 0x1234, 7);
    h.errorCode = errorCode;
    return h;
}

TEST_F(FailureObserver, ObserverGetsTheUndeliveredHeaderBeforeTheWaitingRequestIsCompleted) {
    PendingSlot& slot = cmder.Slot(SLOT_PROXY_LINK);
    slot.Arm(MODULE_PROXY, 1);
    slot.seq = 0x0100;
    slot.sent = true;
    std::vector<CmdHead> seen;
    std::vector<bool> stillWaiting;
    cmder.ObserveTransferFailures([&](const CmdHead& h) {
        seen.push_back(h);
        stillWaiting.push_back(slot.Waiting());
    });

    Report(Undelivered(0x0100, 1));
    ASSERT_EQ(seen.size(), 1u);
    const CmdHead& h = seen[0];
    EXPECT_EQ(h.magic, kCmdMagic);
    EXPECT_EQ(h.proxyAddress, 0x0A000002u);
    EXPECT_EQ(h.deviceAddress, kDeviceAddressProxy);
    EXPECT_EQ(h.srcModule, 23);
    EXPECT_EQ(h.dstModule, 41);
    EXPECT_EQ(h.sequence, 0x0100u);
    EXPECT_EQ(h.command, 0x1234u);
    EXPECT_EQ(h.errorCode, 1u);
    EXPECT_EQ(h.length, 7u);
    EXPECT_TRUE(stillWaiting[0]);
    // The report still does what it did without an observer.
    EXPECT_EQ(slot.result.load(), ZQ_ERR_PROXY_NO_ERROR + 1);
}

TEST_F(FailureObserver, OnlyAReportFromTheProxyThroughItsErrorCodeIsObserved) {
    std::vector<CmdHead> seen;
    cmder.ObserveTransferFailures([&](const CmdHead& h) { seen.push_back(h); });
    struct Case {
        const char* name;
        uint32_t length;
        uint16_t src;
        bool observed;
    };
    const Case cases[] = {
        {"whole header", 36, MODULE_PROXY, true},
        {"without its length field", 32, MODULE_PROXY, true},
        {"error code cut off", 31, MODULE_PROXY, false},
        {"the same command from a module", 36, 41, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        Report(Undelivered(9, 5), c.length, c.src);
        ASSERT_EQ(seen.size(), c.observed ? 1u : 0u);
        if (!c.observed) continue;
        EXPECT_EQ(seen[0].errorCode, 5u);
        EXPECT_EQ(seen[0].length, c.length == 36 ? 7u : 0u);
    }
}

TEST_F(FailureObserver, AThrowingObserverCostsTheWaitingRequestNothing) {
    PendingSlot& slot = cmder.Slot(SLOT_DEVICE_LINK);
    slot.Arm(MODULE_PROXY, 1);
    slot.seq = 77;
    slot.sent = true;
    cmder.ObserveTransferFailures([](const CmdHead&) { throw std::runtime_error("host fault"); });
    Report(Undelivered(77, 2));
    EXPECT_EQ(slot.result.load(), ZQ_ERR_DST_MOUDLE_UNREACHABLE);
}

// The host sets and clears its observer while the link thread handles
// reports: once cleared, its observer is not running and never runs again,
// so what it uses may go at once.
TEST_F(FailureObserver, AClearedObserverNeverRunsAgain) {
    std::atomic<bool> stop{false};
    std::thread link([&] {
        while (!stop.load()) Report(Undelivered(3, 1));
    });
    for (int round = 0; round < 200; ++round) {
        auto gone = std::make_unique<std::atomic<bool>>(false);
        std::atomic<int> calls{0};
        std::atomic<int> lateCalls{0};
        cmder.ObserveTransferFailures([&calls, &lateCalls, flag = gone.get()](const CmdHead&) {
            if (flag->load()) ++lateCalls;
            ++calls;
        });
        while (calls.load() == 0 && round % 2 == 0) std::this_thread::yield();
        cmder.ObserveTransferFailures(nullptr);
        gone->store(true);
        const int after = calls.load();
        std::this_thread::yield();
        EXPECT_EQ(calls.load(), after);
        EXPECT_EQ(lateCalls.load(), 0);
    }
    stop = true;
    link.join();
}

}  // namespace
}  // namespace zq
