#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "api/Library.h"
#include "command/ZQCmder.h"
#include "link/LinkHarness.h"
#include "link/ScriptedProxy.h"
#include "support/Eventually.h"
#include "support/HeldClock.h"
#include "support/PacketBytes.h"
#include "zq_cmder_helper.h"

namespace zq::test {

using namespace std::chrono_literals;

// A value the test changes while the proxy's thread reads it.
template <typename T>
class Shared {
public:
    explicit Shared(T value = T{}) : m_value(std::move(value)) {}
    void Set(T value) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_value = std::move(value);
    }
    T Get() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_value;
    }

private:
    std::mutex m_lock;
    T m_value;
};

// What reached the host's callback.
struct Delivery {
    uint32_t src;
    std::vector<uint8_t> payload;
};

class Deliveries {
public:
    static Deliveries& Get() {
        static Deliveries d;
        return d;
    }
    static int32_t Callback(uint32_t src, const uint8_t* payload, uint32_t length) {
        Deliveries& d = Get();
        std::lock_guard<std::mutex> guard(d.m_lock);
        d.m_items.push_back({src, std::vector<uint8_t>(payload, payload + length)});
        return 0;
    }
    std::vector<Delivery> Items() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_items;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_items.clear();
    }
    bool WaitCount(size_t n, std::chrono::milliseconds timeout) {
        return Eventually([&] { return Items().size() >= n; }, timeout);
    }

private:
    std::mutex m_lock;
    std::vector<Delivery> m_items;
};

// A reply from `src` to the module that sent `request`, echoing its token.
inline void Reply(ScriptedProxy& proxy, const Packet& request, uint16_t src, uint32_t command, std::vector<uint8_t> payload) {
    if (payload.size() >= 4 && request.payload.size() >= 4) std::copy_n(request.payload.begin(), 4, payload.begin());
    proxy.SendPacket(MakeCmdHead(kAddressNone, kAddressNone, src, request.head.srcModule, 0, 900, command,
                                 static_cast<uint32_t>(payload.size())),
                     payload);
}

// The proxy's transfer-failure report for `request`.
inline void ReportUndelivered(ScriptedProxy& proxy, const Packet& request, uint32_t errorCode) {
    CmdHead undelivered = request.head;
    undelivered.errorCode = errorCode;
    proxy.SendFromProxy(CMD_TRANSFER_FAILED, PacketBytes(undelivered));
}

// The library initialised as module 23 against a scripted proxy.
class CommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        Deliveries::Get().Clear();
        platform::SetTraceFilePath(env.dir.File("trace.log"));
        ASSERT_EQ(INIT_ZQ_CMDER(23, &env.log, &Deliveries::Callback), 0);
    }
    void TearDown() override { END_ZQ_CMDER(); }

    bool WaitRegistered() {
        return Eventually([] { return Instance()->Status() == REGISTERED; }, 5s);
    }
    // From here on the library clock runs at `pace` times real time: a wait
    // that nothing ends passes in moments.
    HeldClock& Hold(uint32_t pace = 1) { return clock.emplace(pace); }

    std::optional<HeldClock> clock;  // outlives the library
    ScriptedProxy proxy;
    LinkEnvironment env{proxy.Port()};
};

}  // namespace zq::test
