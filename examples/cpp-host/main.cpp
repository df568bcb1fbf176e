// A minimal module host in C++: its own log client, a callback that keeps
// what arrives, a module-status query and a command, then a clean stop.
//
//   zq-cpp-host [MODULE_ID [PEER_MODULE [TIMEOUT_MS]]]   (defaults: 31001, 23, 3000)
#include <zq_cmder_helper.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

// The library calls SendFrameStr for every log line, from any of its threads.
class PrintingLogClient final : public CLogClient {
public:
    int SendFrameStr(int /*frameKind*/, int level, const char* text) override {
        std::lock_guard<std::mutex> guard(m_lock);
        std::fprintf(stderr, "[library, level %d] %s\n", level, text);
        return 0;
    }

private:
    std::mutex m_lock;
};

std::atomic<unsigned> g_packets{0};
std::mutex g_lastLock;
std::string g_last;  // the latest payload, kept past the callback

// On the link thread: copy what you keep and return quickly.
int32_t OnPacket(uint32_t srcModule, const uint8_t* payload, uint32_t length) {
    {
        std::lock_guard<std::mutex> guard(g_lastLock);
        g_last.assign(reinterpret_cast<const char*>(payload), length);
    }
    ++g_packets;
    std::printf("packet from module %u, %u bytes\n", static_cast<unsigned>(srcModule), static_cast<unsigned>(length));
    std::fflush(stdout);
    return 0;
}

void Show(const char* what, int32_t result) {
    std::printf("%s: %s (%d)\n", what, GET_ERRSTR(result), static_cast<int>(result));
}

}  // namespace

int main(int argc, char** argv) {
    const auto module = static_cast<uint16_t>(argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 31001);
    const auto peer = static_cast<uint16_t>(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 23);
    const auto timeoutMs = static_cast<uint32_t>(argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 3000);

    // The log client must outlive the library: END_ZQ_CMDER comes first.
    static PrintingLogClient logClient;
    const int32_t init = INIT_ZQ_CMDER(module, &logClient, OnPacket);
    if (init != ZQ_OK) {
        Show("INIT_ZQ_CMDER", init);
        return 1;
    }

    int32_t status = -1;
    const int32_t result = GET_MODULE_STATUS(peer, &status, timeoutMs);
    Show("GET_MODULE_STATUS", result);
    if (result == ZQ_OK) std::printf("module %u has status %d\n", static_cast<unsigned>(peer), static_cast<int>(status));

    // Fire and forget: 0 once the library is initialised, whatever the link did.
    const char text[] = "hello";
    Show("SEND_CMD_TO_LOCALMODULE", SEND_CMD_TO_LOCALMODULE(peer, 0x1234, static_cast<int32_t>(sizeof text - 1), text));

    END_ZQ_CMDER();
    std::printf("%u packet(s) received\n", g_packets.load());
    return 0;
}
