/*
 * Helpers for the fabric tests that start zq-proxy processes and raw modules and read a proxy's
 * state back. A proxy is started by FabricProxy, and a module is registered on its port by Module.
 * The Ask functions then send a record request through that module and pick fixed offsets out of
 * the reply. SeesProxy and FailureCode poll or wait on those replies within a timeout.
 * TwoHostsTest puts this together: it does not return until both proxies list each other as up.
 */
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fabric/NatsTest.h"
#include "link/LinkErrorCode.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/ProxyProcess.h"
#include "support/RawModuleClient.h"
#include "support/TempDir.h"

namespace zq::test {

constexpr uint32_t kAddressA = 0x0A000001;  // 10.0.0.1
constexpr uint32_t kAddressB = 0x0A000002;  // 10.0.0.2
constexpr uint32_t kDevice = 7;             // 0.0.0.7

// The cluster's user for a proxy, bound to its own subjects (the
// configuration docs/fabric.md gives): it may publish only what names it as
// the sender, and hear only its own inbox and the announcements.
inline std::string ProxyPassword(uint32_t address) { return "secret-" + std::to_string(address); }
// For 0x0A000002 the hex is "0a000002", so the user is "proxy-0a000002" with password
// "secret-167772162". The buffer holds exactly eight hex digits and the terminating NUL.
inline NatsUser ProxyUser(uint32_t address) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", address);
    const std::string h = hex;
    return NatsUser{"proxy-" + h, ProxyPassword(address), {"zq.*.*.p." + h, "zq.presence.p." + h},
                    {"zq.p." + h + ".>", "zq.presence.>"}};
}
// Its fabric configuration file in `dir`.
inline std::string WriteProxyCredentials(const TempDir& dir, uint32_t address) {
    const NatsUser user = ProxyUser(address);
    const std::string name = user.name + ".conf";
    // The file holds only the user and password lines; the caller passes the returned path to
    // --fabric-config.
    dir.Write(name, "user = " + user.name + "\npassword = " + user.password + "\n");
    return dir.File(name);
}

// A zq-proxy that joins a fabric as `address`.
inline std::unique_ptr<ProxyProcess> FabricProxy(const std::string& urls, const std::string& address,
                                                 std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--address", address, "--fabric", urls};
    // Extra options go after --address and --fabric, so a test can add flags such as
    // --fabric-config.
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<ProxyProcess>(ZQ_PROXY_BINARY, args);
}

inline std::unique_ptr<RawModuleClient> Module(uint16_t port, uint16_t id) {
    auto client = std::make_unique<RawModuleClient>();
    // EXPECT rather than ASSERT: the client is returned even when connecting or registering fails,
    // and later calls on it fail in turn. RegisterAs runs only if Connect succeeded.
    EXPECT_TRUE(client->Connect(port) && client->RegisterAs(id)) << "module " << id;
    return client;
}

// What a proxy says in its proxy-link record about the peers it sees.
struct PeerView {
    uint32_t proxiesUp = 0;
    uint32_t devicesUp = 0;
    std::vector<std::pair<uint32_t, uint32_t>> proxies;  // address, state
};

inline std::optional<PeerView> AskPeers(RawModuleClient& client) {
    // The request carries four zero bytes. A send failure, a missing reply or one shorter than
    // 1348 bytes all give nullopt rather than a partial view.
    if (!client.Send(client.Head(MODULE_PROXY, CMD_PROXY_LINK_INFO), std::vector<uint8_t>(4))) return std::nullopt;
    const auto reply = client.ReceiveCommand(CMD_PROXY_LINK_INFO_R);
    if (!reply || reply->payload.size() < 1348) return std::nullopt;
    const uint8_t* p = reply->payload.data();
    PeerView view{ReadU32(p + 40), ReadU32(p + 44), {}};
    // The peer count is a 16-bit value at offset 54, re-read on each pass. Entry i holds its
    // address at 696 + 20·i and its state four bytes later, so entry 2 sits at 736 and 740.
    for (uint16_t i = 0; i < ReadU16(p + 54); ++i)
        view.proxies.emplace_back(ReadU32(p + 696 + 20 * i), ReadU32(p + 700 + 20 * i));
    return view;
}

// This proxy's own fabric state, from its proxy-link record.
struct FabricView {
    uint32_t flags = 0;  // 1 configured, 2 connected, 4 announced, 8 credentials, 16 TLS
    uint32_t deadlineMs = 0;
    uint32_t deadlineReports = 0;
    uint32_t stale = 0;
    uint32_t forged = 0;
    uint32_t linkErrors = 0;
    uint32_t sessions = 0;
    std::string serverUrl;
    std::string lastError;
    uint32_t devicesListed = 0;
    uint32_t duplicates = 0;
    uint32_t aliases = 0;
};

inline std::optional<FabricView> AskFabric(RawModuleClient& client) {
    if (!client.Send(client.Head(MODULE_PROXY, CMD_PROXY_LINK_INFO), std::vector<uint8_t>(4))) return std::nullopt;
    const auto reply = client.ReceiveCommand(CMD_PROXY_LINK_INFO_R);
    if (!reply || reply->payload.size() < 1348) return std::nullopt;
    const uint8_t* p = reply->payload.data();
    // strnlen bounds each text field by its slot size (44 for the URL, 56 for the error), so a
    // field that fills its slot without a NUL is still cut at the slot's end.
    const auto text = [&](size_t at, size_t size) {
        const char* s = reinterpret_cast<const char*>(p + at);
        return std::string(s, strnlen(s, size));
    };
    // The values are listed in the struct's field order; duplicates is the only 16-bit read.
    return FabricView{ReadU32(p + 568), ReadU32(p + 572), ReadU32(p + 576), ReadU32(p + 580), ReadU32(p + 584),
                      ReadU32(p + 588), ReadU32(p + 592), text(596, 44), text(640, 56), ReadU16(p + 1336),
                      ReadU32(p + 1340), ReadU32(p + 1344)};
}

// Device-link record fields: state (0 never heard, 1 up, 2 down), sent, received.
struct DeviceView {
    uint32_t state = 0;
    uint32_t sent = 0;
    uint32_t received = 0;
};

inline std::optional<DeviceView> AskDevice(RawModuleClient& client, uint32_t device) {
    std::vector<uint8_t> payload(8);
    // The first four payload bytes stay zero; the device address goes at offset 4.
    WriteU32(payload.data() + 4, device);
    if (!client.Send(client.Head(MODULE_PROXY, CMD_DEVICE_LINK_INFO), payload)) return std::nullopt;
    const auto reply = client.ReceiveCommand(CMD_DEVICE_LINK_INFO_R);
    if (!reply || reply->payload.size() < 32) return std::nullopt;
    const uint8_t* p = reply->payload.data();
    // The reply must be at least 32 bytes, which covers the last read at 28.
    return DeviceView{ReadU32(p + 8), ReadU32(p + 24), ReadU32(p + 28)};
}

inline bool SeesProxy(RawModuleClient& client, uint32_t address, std::chrono::milliseconds timeout) {
    return Eventually(
        [&] {
            // A failed query counts as not yet, so Eventually keeps polling until the timeout
            // rather than giving up.
            const auto view = AskPeers(client);
            if (!view) return false;
            for (const auto& [peer, state] : view->proxies)
                if (peer == address && state == 1) return true;
            return false;
        },
        timeout);
}

// A packet from `from` to module `module` behind proxy `proxy`.
inline CmdHead ToProxy(RawModuleClient& from, uint32_t proxy, uint16_t module, uint32_t command) {
    CmdHead head = from.Head(module, command);
    head.proxyAddress = proxy;
    // The device field is set to kDeviceAddressProxy, so the packet is routed by its proxy
    // address.
    head.deviceAddress = kDeviceAddressProxy;
    return head;
}

// The transfer-failure report for `sequence`, if one comes: its code.
inline std::optional<uint32_t> FailureCode(RawModuleClient& client, uint32_t sequence,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // The remaining time is recomputed for each wait, so the whole search stays within
        // `timeout` however many reports go past.
        const auto report = client.ReceiveCommand(
            CMD_TRANSFER_FAILED,
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        // No report, or one too short to hold a packet head, ends the search at once.
        if (!report || report->payload.size() < kCmdHeadSize) return std::nullopt;
        const CmdHead undelivered = CmdHead::Decode(report->payload.data());
        // Reports for other sequences are skipped and the wait goes on; the code returned comes
        // from the head embedded in the report.
        if (undelivered.sequence == sequence) return undelivered.errorCode;
    }
    return std::nullopt;
}

// Two hosts, proxies A (10.0.0.1) and B (10.0.0.2), on one nats-server, each
// seeing the other up; a raw module 900 on each asks them.
class TwoHostsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZQ_SKIP_WITHOUT_NATS_SERVER();
        m_nats = std::make_unique<NatsServer>();
        ASSERT_TRUE(m_nats->Ready()) << m_nats->Log();
        m_a = FabricProxy(m_nats->Url(), "10.0.0.1");
        m_b = FabricProxy(m_nats->Url(), "10.0.0.2");
        // Both ports are checked before any module connects, since a port of 0 means that proxy
        // did not come up.
        ASSERT_NE(m_a->Port(), 0) << m_a->Log();
        ASSERT_NE(m_b->Port(), 0) << m_b->Log();
        m_askA = Module(m_a->Port(), 900);
        // Each side must see the other up before a test starts; A may list B before B has heard of
        // A, so both directions are checked.
        ASSERT_TRUE(SeesProxy(*m_askA, kAddressB, std::chrono::seconds(10))) << Logs();
        m_askB = Module(m_b->Port(), 900);
        ASSERT_TRUE(SeesProxy(*m_askB, kAddressA, std::chrono::seconds(10))) << Logs();
    }

    std::string Logs() const { return m_a->Log() + "\n--- B\n" + m_b->Log() + "\n--- NATS\n" + m_nats->Log(); }

    std::unique_ptr<NatsServer> m_nats;
    std::unique_ptr<ProxyProcess> m_a;
    std::unique_ptr<ProxyProcess> m_b;
    std::unique_ptr<RawModuleClient> m_askA;
    std::unique_ptr<RawModuleClient> m_askB;
};

// A program run to its end, with what it printed.
struct ProgramRun {
    int code = -1;
    std::string out;
    std::string err;
};

inline ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                             std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    TempDir dir;
    ChildProcess child(program, args, {.stdoutPath = dir.File("out"), .stderrPath = dir.File("err")});
    const auto status = child.Wait(timeout);
    ProgramRun run;
    // The code stays -1 when the child has not exited within the timeout, or when its status does
    // not report a normal exit.
    if (status && status->exited) run.code = status->code;
    // The output files are read in either case, so a failed run still shows what it printed.
    run.out = dir.Read("out");
    run.err = dir.Read("err");
    return run;
}

}  // namespace zq::test
