// A peer module host for the soak: one library instance, pointed at a proxy
// port, answering what its role answers until SIGTERM, then printing what it
// received and ending the library.
//
//   reliability_soak_peer PORT MODULE config [PACE]   answers configuration syncs
//   reliability_soak_peer PORT MODULE update [PACE]   answers update-client queries
//   reliability_soak_peer PORT MODULE listen [PACE]   only counts
//
// PACE: the library clock runs at that many times real time, as the soak's own.
//
// Packets whose payload starts with "MARK" and a number are listed as they
// arrive ("MARK n"), so a test can tell that none was lost.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/CmdHead.h"
#include "platform/Seams.h"
#include "support/HeldClock.h"
#include "support/ProxySettings.h"
#include "support/TempDir.h"
#include "zq_cmder_helper.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

std::string g_role;
uint64_t g_received = 0;  // link thread only
uint64_t g_answered = 0;

int32_t OnPacket(uint32_t src, const uint8_t* payload, uint32_t length) {
    ++g_received;
    if (length >= 8 && std::memcmp(payload, "MARK", 4) == 0) {
        std::printf("MARK %u\n", zq::ReadU32(payload + 4));
        std::fflush(stdout);
        return 0;
    }
    std::vector<uint8_t> reply;
    uint32_t command = 0;
    if (g_role == "config" && length >= 16) {
        // Taken for a sync request when its module count fits its length.
        const uint32_t n = zq::ReadU32(payload + 12);
        if (n == 0 || n > 256 || length != 16 + 2 * n) return 0;
        reply.assign(8 + 8 * n, 0);
        std::memcpy(reply.data(), payload, 4);
        zq::WriteU32(reply.data() + 4, n);
        for (uint32_t i = 0; i < n; ++i) {
            zq::WriteU16(reply.data() + 8 + 8 * i, zq::ReadU16(payload + 16 + 2 * i));
            zq::WriteU32(reply.data() + 12 + 8 * i, i % 2 == 0 ? 0 : 17);
        }
        command = zq::CMD_SYNC_CONFIG_R;
    } else if (g_role == "update" && length == 4) {
        reply.assign(1044, 0);
        std::memcpy(reply.data(), payload, 4);
        zq::WriteU32(reply.data() + 8, 1);
        for (size_t i = 20; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(i);
        command = zq::CMD_UPDATE_CLIENT_INFO_R;
    } else {
        return 0;
    }
    ++g_answered;
    SEND_CMD_TO_LOCALMODULE(static_cast<uint16_t>(src), command, static_cast<int32_t>(reply.size()), reply.data());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const uint16_t port = static_cast<uint16_t>(std::atoi(argv[1]));
    const uint16_t module = static_cast<uint16_t>(std::atoi(argv[2]));
    g_role = argv[3];
    zq::test::TempDir dir;
    zq::test::UseProxyPort(dir, port);
    zq::platform::SetLogDirectory(dir.Path().string());
    zq::platform::SetTraceFilePath(dir.File("trace.log"));
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    std::optional<zq::test::HeldClock> clock;
    if (argc > 4) clock.emplace(static_cast<uint32_t>(std::atoi(argv[4])));

    if (INIT_ZQ_CMDER(module, nullptr, OnPacket) != 0) return 3;
    std::printf("STARTED %u %s\n", module, g_role.c_str());
    std::fflush(stdout);
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    END_ZQ_CMDER();
    // The link thread is gone: the counters are ours alone now.
    std::printf("PEER %u received=%llu answered=%llu\n", module, static_cast<unsigned long long>(g_received),
                static_cast<unsigned long long>(g_answered));
    return 0;
}
