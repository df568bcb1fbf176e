// Every export against an allocation failure at every point of its work on
// the calling thread: it must answer with a result code (15 where memory ran
// out), never let the exception reach the host, and leave the library
// working. Allocations fail through the test-only operator new of
// FailingAllocator.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>

#include "api/FailingAllocator.h"
#include "api/Library.h"
#include "command/ZQCmder.h"
#include "link/LinkHarness.h"
#include "link/ProxyEndpoint.h"
#include "link/ScriptedProxy.h"
#include "support/Eventually.h"
#include "zq_cmder_helper.h"

namespace zq::test {
namespace {

using namespace std::chrono_literals;

// Runs `call` with the allocation after 0, 1, 2, ... others failing, until a
// run makes no allocation fail; returns the result of that last run.
// `onFailure` lists the results a run with a failed allocation may give.
int32_t Sweep(const char* name, const std::function<int32_t()>& call, const std::set<int32_t>& onFailure) {
    for (long skip = 0;; ++skip) {
        int32_t result = -100;
        FailAllocationAfter(skip);
        EXPECT_NO_THROW(result = call()) << name << ", allocation " << skip << " failing";
        if (!AllocationFailed()) return result;
        EXPECT_TRUE(onFailure.count(result) == 1) << name << " gave " << result << " with allocation " << skip << " failing";
        if (skip > 10000) {
            ADD_FAILURE() << name << " never ran through";
            return result;
        }
    }
}

// Answers every query as the proxy and the modules would.
void AnswerEverything(ScriptedProxy& proxy, const Packet& request) {
    uint16_t src = MODULE_PROXY;
    uint32_t command = 0;
    std::vector<uint8_t> payload;
    switch (request.head.command) {
        case CMD_MODULE_STATUS: src = request.head.dstModule; command = CMD_MODULE_STATUS_R; payload.assign(8, 0); payload[4] = 2; break;
        case CMD_UPDATE_CLIENT_INFO: src = MODULE_UPDATE_CLIENT; command = CMD_UPDATE_CLIENT_INFO_R; payload.assign(1044, 1); break;
        case CMD_PROXY_CLIENT_INFO: command = CMD_PROXY_CLIENT_INFO_R; payload.assign(32, 0); break;
        case CMD_PROXY_LINK_INFO: command = CMD_PROXY_LINK_INFO_R; payload.assign(1348, 3); break;
        case CMD_DEVICE_LINK_INFO: command = CMD_DEVICE_LINK_INFO_R; payload.assign(1352, 4); break;
        case CMD_SYNC_CONFIG: src = MODULE_CONFIG; command = CMD_SYNC_CONFIG_R; payload = {0, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0}; break;
        default: return;
    }
    proxy.SendPacket(MakeCmdHead(kAddressNone, kAddressNone, src, request.head.srcModule, 0, 1, command,
                                 static_cast<uint32_t>(payload.size())),
                     payload);
}

bool WaitRegistered() {
    return Eventually([] { return Instance() != nullptr && Instance()->Status() == REGISTERED; }, 5s);
}

class ExportGuard : public ::testing::Test {
protected:
    void SetUp() override {
        proxy.SetResponder(&AnswerEverything);
        platform::SetTraceFilePath(env.dir.File("trace.log"));
        SetLogClient(nullptr);  // the host's client is not under test here
    }
    void TearDown() override { END_ZQ_CMDER(); }

    ScriptedProxy proxy;
    LinkEnvironment env{proxy.Port()};
};

TEST_F(ExportGuard, InitFailsCleanlyAtEveryAllocationAndTheLibraryStillStarts) {
    // Memory that runs out while the settings are read is one more reason
    // they cannot be read: the library starts on the default port.
    constexpr int32_t kStartedOnDefaultPort = -5100;
    const int32_t r = Sweep(
        "INIT_ZQ_CMDER",
        [this] {
            const int32_t result = INIT_ZQ_CMDER(23, nullptr, nullptr);
            // A failed start leaves the library not initialised.
            if (result != ZQ_OK && SYN_ALL_CONFIG(0, 0, 0, 0, 0) != ZQ_NOT_INIT) return -1;
            if (result == ZQ_OK && Instance()->ProxyPort() != proxy.Port()) {
                if (Instance()->ProxyPort() != kDefaultProxyPort) return -2;
                END_ZQ_CMDER();
                return kStartedOnDefaultPort;
            }
            return result;
        },
        {ZQ_ERR_NOT_ENOUGH_HEAP_MEM, ZQ_INIT_FAILURE, ZQ_START_FAILURE, kStartedOnDefaultPort});
    ASSERT_EQ(r, ZQ_OK);
    ASSERT_TRUE(WaitRegistered()) << "the clock and the link run after the failed starts";
    ZQLinkInfo link{};
    link.size = sizeof link;
    EXPECT_EQ(GET_PROXY_LINK_INFO(&link, 3000), ZQ_OK);
}

TEST_F(ExportGuard, EveryExportAnswersAnAllocationFailureWithAResult) {
    ASSERT_EQ(INIT_ZQ_CMDER(23, nullptr, nullptr), ZQ_OK);
    ASSERT_TRUE(WaitRegistered());
    static const ZQWatchRecord records[] = {{1, 100, 2, 0}, {5, 4294967295u, 65535, 1}};
    static const ZQFileEntry file{"/opt/zq/config/a.kvd"};
    static const uint16_t modules[] = {7};
    const uint8_t data[4] = {1, 2, 3, 4};
    const std::set<int32_t> noMemory{ZQ_ERR_NOT_ENOUGH_HEAP_MEM};
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        int32_t normally;
        std::set<int32_t> onFailure;
    };
    const Case cases[] = {
        {"GET_MODULE_STATUS", [] { int32_t s = 0; return GET_MODULE_STATUS(7, &s, 3000); }, ZQ_OK, noMemory},
        {"GET_UPDATE_CLIENT_INFO", [] { ZQUpdateClientInfo r{}; r.size = sizeof r; return GET_UPDATE_CLIENT_INFO(&r, 3000); }, ZQ_OK, noMemory},
        {"GET_PROXY_CLIENT_INFO", [] { ZQProxyClientInfo r{}; r.size = sizeof r; return GET_PROXY_CLIENT_INFO(&r, 3000); }, ZQ_OK, noMemory},
        {"GET_PROXY_LINK_INFO", [] { ZQLinkInfo r{}; r.size = sizeof r; return GET_PROXY_LINK_INFO(&r, 3000); }, ZQ_OK, noMemory},
        {"GET_DEVICE_LINK_INFO", [] { ZQLinkInfo r{}; r.size = sizeof r; return GET_DEVICE_LINK_INFO(9, &r, 3000); }, ZQ_OK, noMemory},
        {"SYN_MODULE_CONFIG",
         [] {
             uint16_t n = 0;
             ZQSyncResult* results = nullptr;
             const int32_t r = SYN_MODULE_CONFIG(1, 2, 1, modules, &n, &results, 3000);
             std::free(results);
             return r;
         },
         ZQ_OK, noMemory},
        {"SYN_ALL_CONFIG", [] { return SYN_ALL_CONFIG(0, 0, 0, 0, 0); }, ZQ_API_NOT_SUPPORT, noMemory},
        {"SEND_FILES_CHANGED_NOTIFY", [] { return SEND_FILES_CHANGED_NOTIFY(41, "changed", &file, 1); }, ZQ_OK, noMemory},
        // Memory that runs out while the text is written: the text could not be made.
        {"REPORT_REALWATCH_INFO", [] { return REPORT_REALWATCH_INFO(7, 2, records); }, ZQ_OK,
         {ZQ_ERR_NOT_ENOUGH_HEAP_MEM, ZQ_ERR_TRANS_TO_XML_FAIL}},
        {"SEND_CMD_TO_LOCALMODULE", [&] { return SEND_CMD_TO_LOCALMODULE(41, 0x77, 4, data); }, ZQ_OK, noMemory},
        {"SEND_CMD_TO_CONTROLDEVICE", [&] { return SEND_CMD_TO_CONTROLDEVICE(5, 41, 0x77, 4, data); }, ZQ_OK, noMemory},
        {"SEND_CMD_TO_PROXY", [&] { return SEND_CMD_TO_PROXY(5, 41, 0x77, 4, data); }, ZQ_OK, noMemory},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Sweep(c.name, c.call, c.onFailure), c.normally) << c.name;
    }

    // An unknown code is "Unknown" even when noting it fails; END always 0.
    for (long skip = 0; skip < 8; ++skip) {
        FailAllocationAfter(skip);
        const char* text = nullptr;
        EXPECT_NO_THROW(text = GET_ERRSTR(33));
        AllocationFailed();
        EXPECT_STREQ(text, "Unknown");
    }
    FailAllocationAfter(0);
    EXPECT_EQ(END_ZQ_CMDER(), ZQ_OK);
    AllocationFailed();
    EXPECT_EQ(SYN_ALL_CONFIG(0, 0, 0, 0, 0), ZQ_NOT_INIT);
}

// The host's callback runs on the link thread; if a C++ host's callback
// throws, only that packet is lost, the link and the host go on.
std::atomic<int> g_afterThrow{0};

int32_t ThrowingCallback(uint32_t, const uint8_t* payload, uint32_t length) {
    if (length == 5 && std::memcmp(payload, "throw", 5) == 0) throw std::runtime_error("the host's callback fails");
    if (length == 5 && std::memcmp(payload, "after", 5) == 0) ++g_afterThrow;
    return 0;
}

TEST_F(ExportGuard, ACallbackThatThrowsLosesOnlyItsOwnPacket) {
    ASSERT_EQ(INIT_ZQ_CMDER(23, nullptr, &ThrowingCallback), ZQ_OK);
    ASSERT_TRUE(WaitRegistered());
    const auto from44 = [](const char* text) {
        return std::make_pair(MakeCmdHead(kAddressNone, kAddressNone, 44, 23, 0, 1, 0x99, 5),
                              std::vector<uint8_t>(text, text + 5));
    };
    for (const char* text : {"throw", "after", "throw", "after"}) {
        const auto [head, payload] = from44(text);
        proxy.SendPacket(head, payload);
    }
    Eventually([] { return g_afterThrow >= 2; }, 3s);
    EXPECT_EQ(g_afterThrow, 2);
    EXPECT_EQ(Instance()->Status(), REGISTERED);
}

}  // namespace
}  // namespace zq::test
