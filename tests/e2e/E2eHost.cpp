// A module host for the end-to-end tests: one library instance per process,
// pointed at a proxy port, doing one thing and printing what it saw.
//
//   e2e_host PORT MODULE listen
//   e2e_host PORT MODULE answer-sync
//   e2e_host PORT MODULE status TARGET
//   e2e_host PORT MODULE send TARGET COMMAND TEXT
//   e2e_host PORT MODULE report
//   e2e_host PORT MODULE notify TARGET
//   e2e_host PORT MODULE sync
//
// While listening, SIGUSR1 moves the library clock 10 s ahead: the link's
// next attempt is due at once, as if the host had waited for it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/Library.h"
#include "command/ZQCmder.h"
#include "platform/Seams.h"
#include "support/Eventually.h"
#include "support/HeldClock.h"
#include "support/ProxySettings.h"
#include "zq_cmder_helper.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_jump = 0;
void OnSignal(int) { g_stop = 1; }
void OnJump(int) { g_jump = 1; }

std::string Hex(const uint8_t* p, uint32_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint32_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

int32_t PrintPacket(uint32_t src, const uint8_t* payload, uint32_t length) {
    std::printf("RECV src=%u len=%u hex=%s\n", src, length, Hex(payload, length).c_str());
    std::fflush(stdout);
    return 0;
}

// As the configuration module: every packet is taken for a sync request and
// answered with code 0 for each listed module.
int32_t AnswerSync(uint32_t src, const uint8_t* payload, uint32_t length) {
    PrintPacket(src, payload, length);
    if (length < 16) return 0;
    const uint32_t n = zq::ReadU32(payload + 12);
    if (n > 256 || length < 16 + 2 * n) return 0;
    std::vector<uint8_t> reply(8 + 8 * n, 0);
    std::memcpy(reply.data(), payload, 4);
    zq::WriteU32(reply.data() + 4, n);
    for (uint32_t i = 0; i < n; ++i) {
        zq::WriteU16(reply.data() + 8 + 8 * i, zq::ReadU16(payload + 16 + 2 * i));
        zq::WriteU32(reply.data() + 12 + 8 * i, i == 0 ? 0 : 17);
    }
    SEND_CMD_TO_LOCALMODULE(static_cast<uint16_t>(src), zq::CMD_SYNC_CONFIG_R, static_cast<int32_t>(reply.size()), reply.data());
    return 0;
}

bool WaitRegistered() {
    return zq::test::Eventually([] { return zq::Instance()->Status() == zq::REGISTERED; }, std::chrono::seconds(10),
                                std::chrono::milliseconds(10));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const uint16_t port = static_cast<uint16_t>(std::atoi(argv[1]));
    const uint16_t module = static_cast<uint16_t>(std::atoi(argv[2]));
    const std::string action = argv[3];
    zq::test::TempDir dir;
    zq::test::UseProxyPort(dir, port);
    zq::platform::SetLogDirectory(dir.Path().string());
    zq::platform::SetTraceFilePath(dir.File("trace.log"));
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGUSR1, OnJump);
    std::optional<zq::test::HeldClock> clock;  // held from the first jump on

    CmdCallback callback = action == "answer-sync" ? AnswerSync : PrintPacket;
    if (INIT_ZQ_CMDER(module, nullptr, callback) != 0) return 3;
    if (!WaitRegistered()) {
        END_ZQ_CMDER();
        return 4;
    }
    std::printf("REGISTERED %u\n", module);
    std::fflush(stdout);

    int32_t r = 0;
    if (action == "listen" || action == "answer-sync") {
        while (!g_stop) {
            if (g_jump) {
                g_jump = 0;
                if (!clock) clock.emplace();
                clock->Advance(std::chrono::seconds(10));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } else if (action == "status" && argc > 4) {
        int32_t status = -99;
        r = GET_MODULE_STATUS(static_cast<uint16_t>(std::atoi(argv[4])), &status, 3000);
        std::printf("RESULT %d status=%d\n", r, status);
    } else if (action == "send" && argc > 6) {
        r = SEND_CMD_TO_LOCALMODULE(static_cast<uint16_t>(std::atoi(argv[4])), static_cast<uint32_t>(std::atoi(argv[5])),
                                    static_cast<int32_t>(std::strlen(argv[6])), argv[6]);
        std::printf("RESULT %d\n", r);
    } else if (action == "report") {
        const ZQWatchRecord records[] = {{1, 100, 2, 0}, {5, 4294967295u, 65535, 1}};
        r = REPORT_REALWATCH_INFO(7, 2, records);
        std::printf("RESULT %d\n", r);
    } else if (action == "notify" && argc > 4) {
        ZQFileEntry file{};
        std::strcpy(file.name, "/opt/zq/config/a.kvd");
        r = SEND_FILES_CHANGED_NOTIFY(std::atoi(argv[4]), "changed", &file, 1);
        std::printf("RESULT %d\n", r);
    } else if (action == "sync") {
        const uint16_t ids[] = {7, 9};
        uint16_t count = 0;
        ZQSyncResult* results = nullptr;
        r = SYN_MODULE_CONFIG(1, 2, 2, ids, &count, &results, 3000);
        std::printf("RESULT %d count=%u", r, count);
        for (uint16_t i = 0; results != nullptr && i < count; ++i) std::printf(" %u:%d", results[i].moduleId, results[i].result);
        std::printf("\n");
        std::free(results);
    } else {
        r = 2;
    }
    std::fflush(stdout);
    // Let a last send leave before the link goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    END_ZQ_CMDER();
    return r == 0 ? 0 : 1;
}
