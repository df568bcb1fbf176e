// A query's time-out bounds the wait for its family's lock as well: a crowd
// of callers of one family that nobody answers all end with 27 within their
// own time-out, not one after the other. The library clock is held, so the
// time-outs pass when the test says.
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "command/CommandHarness.h"

namespace zq::test {
namespace {

constexpr uint32_t kTimeoutMs = 60000;

// One caller of a family: its result, and whether its output holds the
// family's newest answer, which here is none: zeros.
struct Outcome {
    int32_t result = -100;
    bool noAnswer = false;
};

template <typename Record>
Outcome AskForRecord(const std::function<int32_t(Record*)>& ask) {
    Record record;
    std::memset(&record, 0x55, sizeof record);
    record.size = sizeof record;
    Outcome o{ask(&record), true};
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    for (size_t i = sizeof record.size; i < sizeof record; ++i) o.noAnswer = o.noAnswer && bytes[i] == 0;
    return o;
}

struct Family {
    const char* name;
    ExportFamily family;
    uint32_t request;
    std::function<Outcome(uint32_t timeoutMs)> call;
};

std::vector<Family> Families() {
    return {
        {"GET_MODULE_STATUS", EXPORT_MODULE_STATUS, CMD_MODULE_STATUS,
         [](uint32_t t) {
             int32_t status = 99;
             const int32_t r = GET_MODULE_STATUS(7, &status, t);
             return Outcome{r, status == 0};
         }},
        {"GET_UPDATE_CLIENT_INFO", EXPORT_UPDATE_CLIENT_INFO, CMD_UPDATE_CLIENT_INFO,
         [](uint32_t t) { return AskForRecord<ZQUpdateClientInfo>([t](auto* r) { return GET_UPDATE_CLIENT_INFO(r, t); }); }},
        {"GET_PROXY_CLIENT_INFO", EXPORT_PROXY_CLIENT_INFO, CMD_PROXY_CLIENT_INFO,
         [](uint32_t t) { return AskForRecord<ZQProxyClientInfo>([t](auto* r) { return GET_PROXY_CLIENT_INFO(r, t); }); }},
        {"GET_PROXY_LINK_INFO", EXPORT_PROXY_LINK_INFO, CMD_PROXY_LINK_INFO,
         [](uint32_t t) { return AskForRecord<ZQLinkInfo>([t](auto* r) { return GET_PROXY_LINK_INFO(r, t); }); }},
        {"GET_DEVICE_LINK_INFO", EXPORT_DEVICE_LINK_INFO, CMD_DEVICE_LINK_INFO,
         [](uint32_t t) { return AskForRecord<ZQLinkInfo>([t](auto* r) { return GET_DEVICE_LINK_INFO(9, r, t); }); }},
        {"SYN_MODULE_CONFIG", EXPORT_SYNC, CMD_SYNC_CONFIG,
         [](uint32_t t) {
             static const uint16_t modules[] = {7};
             uint16_t count = 0xFFFF;
             const int32_t r = SYN_MODULE_CONFIG(1, 2, 1, modules, &count, nullptr, t);
             return Outcome{r, count == 0};
         }},
    };
}

// 40 callers of each family, with the proxy answering nothing. One takes
// the lock and asks; the others wait for the lock. When the time-out has
// passed once, every one of them has 27 and, as after any 27, the family's
// newest answer (none: zeros); only the first asked.
TEST_F(CommandTest, ACrowdOfOneFamilyEndsWithinOneTimeOut) {
    constexpr int kCallers = 40;
    ASSERT_TRUE(WaitRegistered());
    HeldClock& clock = Hold(0);
    for (const Family& f : Families()) {
        std::vector<std::future<Outcome>> callers;
        for (int i = 0; i < kCallers; ++i) callers.push_back(std::async(std::launch::async, f.call, kTimeoutMs));
        ASSERT_TRUE(Eventually([&] { return ExportLockOf(f.family).Callers() == kCallers; }, 10s)) << f.name;
        // The link thread sends queued requests on its timer.
        ASSERT_TRUE(Eventually(
            [&] {
                clock.Advance(100ms);
                return proxy.WaitForCommand(f.request, 100ms);
            },
            10s))
            << f.name;

        clock.Advance(std::chrono::milliseconds(kTimeoutMs + 1000));
        for (auto& caller : callers) {
            const Outcome o = caller.get();
            EXPECT_EQ(o.result, ZQ_ERR_TIMEOUT) << f.name;
            EXPECT_TRUE(o.noAnswer) << f.name;
        }
        EXPECT_EQ(proxy.PacketsWith(f.request).size(), 1u) << f.name << ": only the caller that had the lock asked";
        EXPECT_EQ(ExportLockOf(f.family).Callers(), 0) << f.name;
    }
}

// A caller that waited for the lock has only what is left of its time-out
// for the query itself. The link is down: the holder waits out its 700 ms
// for it; the second caller, with 1000 ms, then has 300 ms left to wait for
// the link, not another 1000. A third, with 500 ms, never has the lock: it
// ends as any query whose time ran out while the link was down.
class ExportLockLinkDown : public ::testing::Test {
protected:
    void SetUp() override {
        {
            ScriptedProxy gone;
            env = std::make_unique<LinkEnvironment>(gone.Port());
        }
        ASSERT_EQ(INIT_ZQ_CMDER(23, &env->log, nullptr), 0);
        clock.emplace(0);
    }
    void TearDown() override {
        END_ZQ_CMDER();
        clock.reset();
    }
    std::unique_ptr<LinkEnvironment> env;
    std::optional<HeldClock> clock;
};

TEST_F(ExportLockLinkDown, TheQueryHasWhatIsLeftOnceTheLockIsTaken) {
    ExportLock& lock = ExportLockOf(EXPORT_PROXY_LINK_INFO);
    const auto ask = [](uint32_t t) {
        ZQLinkInfo link{};
        link.size = sizeof link;
        return GET_PROXY_LINK_INFO(&link, t);
    };
    auto first = std::async(std::launch::async, ask, 700);
    ASSERT_TRUE(Eventually([&] { return lock.Callers() == 1; }, 10s));  // it holds the lock
    auto second = std::async(std::launch::async, ask, 1000);
    auto third = std::async(std::launch::async, ask, 500);
    ASSERT_TRUE(Eventually([&] { return lock.Callers() == 3; }, 10s));  // they wait for the lock

    clock->Advance(700ms);
    EXPECT_EQ(first.get(), ZQ_PROXY_UNLINK);
    EXPECT_EQ(third.get(), ZQ_PROXY_UNLINK);
    // What the second caller still waits, in steps of 100 ms.
    uint32_t more = 0;
    while (second.wait_for(100ms) != std::future_status::ready && more < 2000) {
        clock->Advance(100ms);
        more += 100;
    }
    EXPECT_EQ(second.get(), ZQ_PROXY_UNLINK);
    // 300 ms, and a step more if the link wait began after a step.
    EXPECT_LE(more, 500u) << "the wait for the lock counts against the time-out";
}

}  // namespace
}  // namespace zq::test
