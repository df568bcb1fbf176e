// zqctl as a user runs it: a real zq-proxy on a free port, raw modules on
// the other side, zqctl as a child process with its output in files.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Limits.h"
#include "ModuleIds.h"
#include "link/CmdHead.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/ProxyProcess.h"
#include "support/RealWatchText.h"
#include "support/RawModuleClient.h"
#include "support/TempDir.h"

namespace zqctl {
namespace {

using namespace std::chrono_literals;
using zq::test::ChildProcess;
using zq::test::RawModuleClient;
using zq::test::RawPacket;

// Bytes to string with their exact length, so zero bytes in a payload survive the comparison.
std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A JSON line without its "time" field, which differs from run to run.
std::string WithoutTime(const std::string& json) { return std::regex_replace(json, std::regex("\"time\":\"[^\"]*\","), ""); }

// The module id in "zqctl: listening as module N at ...", or 0.
uint16_t ListeningAs(const std::string& err) {
    std::smatch m;
    // No match, for example before zqctl has announced itself, gives 0. The caller polls until it
    // is nonzero.
    if (!std::regex_search(err, m, std::regex("listening as module ([0-9]+) at "))) return 0;
    return static_cast<uint16_t>(std::stoi(m[1]));
}

// A port nobody listens on: bound once, then released.
uint16_t UnusedPort() {
    // Binding to port 0 on loopback makes the kernel pick a free port. It is read back, then the
    // socket is closed without listening, so connecting to it is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Each test gets its own zq-proxy and temp dir from the members below, so ids and counters start
// fresh every time.
class ZqctlProcess : public ::testing::Test {
protected:
    // ended is true only when Wait reported a normal exit. A time-out leaves it false and code at
    // -1. The output files are read either way.
    struct Outcome {
        bool ended = false;
        int code = -1;
        std::string out;
        std::string err;
    };

    // A zero port means the proxy did not come up, and its log is printed.
    void SetUp() override { ASSERT_NE(m_proxy.Port(), 0) << m_proxy.Log(); }

    std::vector<std::string> WithPort(std::vector<std::string> args, uint16_t port = 0) {
        // A port of 0 selects the fixture's proxy. Other tests pass a dead port or another proxy's
        // port.
        args.insert(args.begin(), {"--port", std::to_string(port != 0 ? port : m_proxy.Port())});
        return args;
    }

    ChildProcess Start(const std::vector<std::string>& args, const std::string& name) {
        // stdout and stderr go to name.out and name.err in the temp dir, and tests poll them while
        // the child runs.
        return ChildProcess(ZQCTL_BINARY, args, {.stdoutPath = m_dir.File(name + ".out"), .stderrPath = m_dir.File(name + ".err")});
    }

    Outcome Finish(ChildProcess& child, const std::string& name, std::chrono::milliseconds timeout = 15s) {
        Outcome o;
        // A status arrives only if the child ended within the time-out. exited is false for a
        // death by signal.
        if (const auto status = child.Wait(timeout)) {
            o.ended = status->exited;
            o.code = status->code;
        }
        o.out = m_dir.Read(name + ".out");
        o.err = m_dir.Read(name + ".err");
        return o;
    }

    // zqctl with the proxy's port in front of `args`, run to its end.
    Outcome Run(const std::vector<std::string>& args, uint16_t port = 0) {
        // A counter makes each run's file names unique, so a later run cannot overwrite an earlier
        // run's output.
        const std::string name = "run" + std::to_string(++m_runs);
        ChildProcess child = Start(WithPort(args, port), name);
        return Finish(child, name);
    }

    // A raw module registered as `module`.
    std::unique_ptr<RawModuleClient> Module(uint16_t module) {
        auto client = std::make_unique<RawModuleClient>();
        // EXPECT, not ASSERT: a failed connect or registration is recorded, but the client is
        // still returned to the test.
        EXPECT_TRUE(client->Connect(m_proxy.Port()));
        EXPECT_TRUE(client->RegisterAs(module));
        return client;
    }

    // Waits until `module` is registered (or, with `registered` false, gone):
    // as module 17, ask for its status, which a module's library answers by
    // itself; the proxy reports a transfer failure while nobody has the id.
    bool WaitRegistered(uint16_t module, bool registered = true) {
        // One asker, module 17, is created on first use and reused by later calls in the same
        // test.
        if (!m_asker) m_asker = Module(17);
        uint8_t token[4] = {};
        bool lost = false;  // the asker's own link failed: asking again is no use
        const bool seen = zq::test::Eventually(
            [&] {
                // `return lost = true` ends Eventually at once, but seen && !lost below still
                // makes the call fail.
                if (!m_asker->Send(m_asker->Head(module, zq::CMD_MODULE_STATUS), token)) return lost = true;
                // Packets other than the two replies, for example leftovers from an earlier ask,
                // are skipped until one of them comes.
                for (;;) {
                    const auto p = m_asker->Receive(2s);
                    if (!p) return lost = true;
                    // A status reply means the id is held. When waiting for it to be gone, false
                    // makes Eventually ask again after 50 ms.
                    if (p->head.command == zq::CMD_MODULE_STATUS_R) return registered;
                    if (p->head.command == zq::CMD_TRANSFER_FAILED) return !registered;
                }
            },
            10s, 50ms);
        // Fails on a 10 s time-out and on a broken asker link.
        return seen && !lost;
    }

    // ZQ_PROXY_BINARY and ZQCTL_BINARY are paths supplied at build time.
    zq::test::ProxyProcess m_proxy{ZQ_PROXY_BINARY};
    zq::test::TempDir m_dir;
    std::unique_ptr<RawModuleClient> m_asker;
    // Counts Run calls so each run gets its own file names.
    int m_runs = 0;
};

TEST_F(ZqctlProcess, SendDeliversTheCommandWithEachPayloadSource) {
    auto target = Module(23);
    // The length 3 is given so the leading zero byte is kept in the file.
    m_dir.Write("payload.bin", std::string("\x00\x01\xff", 3));
    struct Case {
        std::vector<std::string> payloadArgs;
        std::string payload;
        std::string confirmation;
    };
    const std::vector<Case> cases = {
        {{"--text", "hello"}, "hello", "sent command 0x00001234 to module 23, 5 bytes\n"},
        {{"--hex", "de ad be ef"}, "\xde\xad\xbe\xef", "sent command 0x00001234 to module 23, 4 bytes\n"},
        {{"--file", m_dir.File("payload.bin")}, std::string("\x00\x01\xff", 3), "sent command 0x00001234 to module 23, 3 bytes\n"},
        {{}, "", "sent command 0x00001234 to module 23, 0 bytes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        std::vector<std::string> args{"--module", "17", "send", "23", "0x1234"};
        args.insert(args.end(), c.payloadArgs.begin(), c.payloadArgs.end());
        const Outcome o = Run(args);
        EXPECT_TRUE(o.ended);
        EXPECT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(o.out, c.confirmation);
        // Each case reads its own packet, so a payload left over from an earlier case would fail
        // this comparison.
        const auto p = target->ReceiveCommand(0x1234);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->head.srcModule, 17);
        EXPECT_EQ(p->head.dstModule, 23);
        EXPECT_EQ(Text(p->payload), c.payload);
    }
}

TEST_F(ZqctlProcess, BadInputIsRefusedWithOneLineAndSendsNothing) {
    auto target = Module(23);
    m_dir.Write("empty.ini", "[elsewhere]\n");
    // Each case is malformed in one way: ids or commands out of range or bad hex, an odd hex digit
    // count, two payload sources, both --device and --proxy, a payload one byte over
    // kMaxPayloadBytes, a missing file, module 0 or 65536, time-out 0, bad report records, a
    // 256-byte notice text, a bad sync argument, an unknown command.
    const std::vector<std::vector<std::string>> cases = {
        {"send", "70000", "1", "--text", "x"},
        {"send", "23", "0x1g", "--text", "x"},
        {"send", "23", "4294967296", "--text", "x"},
        {"send", "23", "1", "--hex", "abc"},
        {"send", "23", "1", "--hex", "ab", "--text", "x"},
        {"send", "23", "1", "--device", "1", "--proxy", "2"},
        {"send", "23", "1", "--text", std::string(kMaxPayloadBytes + 1, 'x')},
        {"call", "23", "1", "--file", m_dir.File("missing.bin")},
        {"--module", "0", "send", "23", "1"},
        {"--module", "65536", "send", "23", "1"},
        {"--timeout", "0", "send", "23", "1"},
        {"report", "23", "1=2:65536"},
        {"report", "23", "1=2", "bad"},
        {"notify", "23", "--text", std::string(256, 't'), "a"},
        {"sync", "5", "x"},
        {"sned", "23", "1"},
    };
    for (const auto& args : cases) {
        // Every case needs at least three words for this trace.
        SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
        const Outcome o = Run(args);
        EXPECT_TRUE(o.ended);
        EXPECT_EQ(o.code, 64);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err.rfind("zqctl: ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find(" --help')\n"), std::string::npos) << o.err;
        // Exactly one line on stderr, starting with "zqctl: " and ending with the hint to --help.
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
    // A settings store that leads nowhere is refused, not taken for port 5100.
    const std::string name = "settings";
    // No --port is given, so the port must come from the settings file. Its only section names no
    // port, and that must be an error, not a fallback.
    ChildProcess child = Start({"--settings", m_dir.File("empty.ini"), "send", "23", "1"}, name);
    const Outcome o = Finish(child, name);
    EXPECT_EQ(o.code, 64);
    EXPECT_NE(o.err.find("does not name the proxy's port"), std::string::npos) << o.err;
    // Nothing reached module 23 from any of the refused runs.
    EXPECT_FALSE(target->Receive(300ms));
}

TEST_F(ZqctlProcess, VersionAndEveryCommandsHelpListTheGlobalOptions) {
    const Outcome version = Run({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.rfind("zqctl ", 0), 0u) << version.out;
    for (const char* command : {"status", "call", "listen", "errstr"}) {
        SCOPED_TRACE(command);
        const Outcome help = Run({command, "--help"});
        EXPECT_EQ(help.code, 0);
        EXPECT_NE(help.out.find("Global options"), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("--timeout MS"), std::string::npos) << help.out;
        // Each command's help carries the global options, including the exit code 77 line.
        EXPECT_NE(help.out.find("77 the proxy refused"), std::string::npos) << help.out;
    }
}

TEST_F(ZqctlProcess, StatusShowsWhatTheModuleAnswers) {
    auto target = Module(23);
    // Started, not run, because the test has to answer the status request itself while zqctl
    // waits.
    ChildProcess child = Start(WithPort({"--json", "status", "23"}), "status");
    const auto request = target->ReceiveCommand(zq::CMD_MODULE_STATUS);
    ASSERT_TRUE(request);
    ASSERT_EQ(request->payload.size(), 4u);
    uint8_t reply[8] = {};
    // The reply must echo the 4-byte token zqctl sent. Status 2 follows it and prints as "severe".
    std::copy(request->payload.begin(), request->payload.end(), reply);  // the token
    zq::WriteU32(reply + 4, 2);
    // Addressed to the request's source, since zqctl took an id of its own choosing.
    ASSERT_TRUE(target->Send(target->Head(request->head.srcModule, zq::CMD_MODULE_STATUS_R), reply));
    const Outcome o = Finish(child, "status");
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "{\"module\":23,\"status\":2,\"status_name\":\"severe\"}\n");
}

TEST_F(ZqctlProcess, StatusOfAnAbsentModuleIsUnreachable) {
    const Outcome o = Run({"status", "99"});
    EXPECT_EQ(o.code, 0) << o.err;
    // An absent module is a status answer (3, unreachable) with exit 0, not an error.
    EXPECT_EQ(o.out, "module 99: status 3 (unreachable)\n");
}

TEST_F(ZqctlProcess, WithoutAProxyEveryCommandFailsAtOnceNamingTheAddress) {
    const uint16_t nobody = UnusedPort();
    const std::vector<std::vector<std::string>> cases = {
        {"status", "23"}, {"status", "0"}, {"proxy-client"}, {"proxy-link"}, {"modules"}, {"device-link", "1"},
        {"update-info"}, {"send", "23", "1"}, {"call", "23", "1"}, {"listen"}, {"report", "7", "1=2"},
        {"sync", "7"}, {"notify", "23", "a"},
    };
    // A time-out far longer than the test waits: zqctl must not wait for it.
    std::vector<ChildProcess> runs;
    for (size_t i = 0; i < cases.size(); ++i) {
        std::vector<std::string> args = WithPort(cases[i], nobody);
        args.insert(args.begin(), {"--timeout", "600000"});
        runs.push_back(Start(args, "noproxy" + std::to_string(i)));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i][0]);
        const Outcome o = Finish(runs[i], "noproxy" + std::to_string(i), 10s);
        EXPECT_TRUE(o.ended);
        EXPECT_EQ(o.code, 3);
        EXPECT_EQ(o.out, "");
        // Exit 3 and one stderr line naming the address and the system's error text.
        EXPECT_EQ(o.err, "zqctl: no proxy at 127.0.0.1:" + std::to_string(nobody) + ": Connection refused\n");
    }
}

TEST_F(ZqctlProcess, AnIdHeldByAnotherConnectionIsRefusedWithItsOwnExitCode) {
    auto holder = Module(23);
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"listen"}, {"send", "40", "1"}, {"modules"}}) {
        SCOPED_TRACE(command[0]);
        std::vector<std::string> args{"--module", "23", "--timeout", "600000"};
        args.insert(args.end(), command.begin(), command.end());
        const Outcome o = Run(args);
        EXPECT_TRUE(o.ended);
        // 77 is the exit code for a refused module id, distinct from 64 and 3.
        EXPECT_EQ(o.code, 77);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "zqctl: the proxy at 127.0.0.1:" + std::to_string(m_proxy.Port()) +
                             " refused module id 23: another connection holds it, or its access list does not allow it"
                             " for this user; give a free, allowed id with --module\n");
    }
    // The holder keeps its id.
    auto sender = Module(40);
    // A packet to 23 still reaches the first connection after zqctl's refused attempts.
    ASSERT_TRUE(sender->Send(sender->Head(23, 0x10)));
    EXPECT_TRUE(holder->ReceiveCommand(0x10));
}

TEST_F(ZqctlProcess, RunsWithoutModuleTakeDistinctPrivateIdsAtOnce) {
    constexpr int kListeners = 8;
    std::vector<ChildProcess> listeners;
    // Eight listeners and four queries start together without --module, so each must find a
    // private id that none of the others holds.
    for (int i = 0; i < kListeners; ++i) listeners.push_back(Start(WithPort({"listen"}), "auto" + std::to_string(i)));
    // Queries at the same moment take private ids too.
    std::vector<ChildProcess> queries;
    for (int i = 0; i < 4; ++i) queries.push_back(Start(WithPort({"proxy-client"}), "query" + std::to_string(i)));
    for (int i = 0; i < 4; ++i) {
        const Outcome o = Finish(queries[static_cast<size_t>(i)], "query" + std::to_string(i));
        EXPECT_EQ(o.code, 0) << o.err;
    }
    std::set<uint16_t> ids;
    for (int i = 0; i < kListeners; ++i) {
        uint16_t id = 0;
        // The listener writes its id to stderr once registered. The file is polled until the line
        // shows up.
        zq::test::Eventually([&] { return (id = ListeningAs(m_dir.Read("auto" + std::to_string(i) + ".err"))) != 0; }, 10s, 50ms);
        ASSERT_NE(id, 0) << m_dir.Read("auto" + std::to_string(i) + ".err");
        EXPECT_GE(id, kFirstAutoId);
        EXPECT_LE(id, kLastAutoId);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(kListeners));
    // Each of them is registered under the id it announced.
    const Outcome modules = Run({"--json", "modules"});
    EXPECT_EQ(modules.code, 0) << modules.err;
    // A substring check: each announced id appears in the modules JSON.
    for (const uint16_t id : ids) EXPECT_NE(modules.out.find(std::to_string(id)), std::string::npos) << modules.out;
    for (auto& l : listeners) {
        // SIGTERM must end each listener with exit 0.
        ASSERT_TRUE(l.Signal(SIGTERM));
        const auto status = l.Wait(10s);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code, 0);
    }
}

TEST_F(ZqctlProcess, AutomaticIdsMovePastRefusedOnesAndReportWhenAllAreRefused) {
    const std::string me = std::to_string(::getuid());
    // This user may have only every tenth id of zqctl's range, so most runs
    // start on a refused id and must move on.
    std::string rules;
    // The access file lists every tenth id of 60000..60999 with this user's uid. Only those can be
    // registered.
    for (uint32_t id = kFirstAutoId; id <= kLastAutoId; id += 10) rules += std::to_string(id) + " " + me + "\n";
    m_dir.Write("tenth", rules);
    zq::test::ProxyProcess tenth(ZQ_PROXY_BINARY, {"--access", m_dir.File("tenth")});
    ASSERT_NE(tenth.Port(), 0) << tenth.Log();
    std::vector<ChildProcess> runs;
    for (int i = 0; i < 4; ++i)
        runs.push_back(Start(WithPort({"--timeout", "600000", "--json", "modules"}, tenth.Port()), "tenth" + std::to_string(i)));
    for (int i = 0; i < 4; ++i) {
        const Outcome o = Finish(runs[static_cast<size_t>(i)], "tenth" + std::to_string(i));
        EXPECT_EQ(o.code, 0) << o.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(o.out, m, std::regex("\"self\":([0-9]+)"))) << o.out;
        // The id zqctl ended up with ("self") is one of the allowed ones, a multiple of ten.
        EXPECT_EQ(std::stoi(m[1]) % 10, 0) << o.out;
    }

    // Only id 23 is allowed, so every automatic candidate is refused.
    m_dir.Write("none", "23 " + me + "\n");
    zq::test::ProxyProcess none(ZQ_PROXY_BINARY, {"--access", m_dir.File("none")});
    ASSERT_NE(none.Port(), 0) << none.Log();
    const Outcome o = Run({"--timeout", "1000", "modules"}, none.Port());
    EXPECT_EQ(o.code, 77);
    EXPECT_EQ(o.out, "");
    // The refusal names the range zqctl tried, so the user sees which ids were refused.
    EXPECT_NE(o.err.find(" zqctl tried of its range 60000 to 60999: "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("give a free, allowed id with --module\n"), std::string::npos) << o.err;
}

TEST_F(ZqctlProcess, MonitorShowsWhatTheProxyDidWithEachPacket) {
    auto a = Module(23);
    auto b = Module(40);
    // The JSON monitor keeps only events about module 23 and stops after four. The text monitor
    // keeps command 0x10 and stops after one.
    ChildProcess json = Start(WithPort({"--json", "monitor", "--module", "23", "--count", "4"}), "json");
    ChildProcess text = Start(WithPort({"monitor", "--command", "0x10", "--count", "1"}), "text");
    for (const char* name : {"json", "text"}) {
        // Packets are sent only once both monitors report their subscription on stderr. Earlier
        // events would not be seen.
        const bool subscribed = zq::test::Eventually(
            [&] { return m_dir.Read(name + std::string(".err")).find("zqctl: monitoring the proxy at 127.0.0.1:") == 0; }, 10s,
            50ms);
        ASSERT_TRUE(subscribed) << m_dir.Read(name + std::string(".err"));
    }
    ASSERT_TRUE(b->Send(b->Head(23, 0x10), std::vector<uint8_t>{'h', 'i'}));  // delivered
    ASSERT_TRUE(a->ReceiveCommand(0x10));
    // Neither end is module 23, so the JSON monitor must skip it, and its command is not 0x10.
    ASSERT_TRUE(b->Send(b->Head(41, 0x11)));  // not about module 23
    ASSERT_TRUE(a->Send(a->Head(99, 0x12)));  // undeliverable
    // Waiting for the failure report fixes the order of events: the forged packet is sent only
    // after this one has been handled.
    ASSERT_TRUE(a->ReceiveCommand(zq::CMD_TRANSFER_FAILED));  // handled, so the next comes after it
    zq::CmdHead forged = b->Head(50, 0x13);   // b claims to be module 23
    // Sent on b's connection but claiming source 23. The proxy drops it with code 2, and the event
    // shows the claimed source.
    forged.srcModule = 23;
    ASSERT_TRUE(b->Send(forged));
    zq::CmdHead remote = a->Head(41, 0x14);  // to another proxy, which this one has no link to
    // This proxy has no fabric, so a packet for another proxy is undeliverable at once with code
    // 1.
    remote.proxyAddress = 0x0a000002;
    remote.deviceAddress = zq::kDeviceAddressProxy;
    ASSERT_TRUE(a->Send(remote));

    const Outcome j = Finish(json, "json");
    EXPECT_EQ(j.code, 0) << j.err;
    // kAddressNone goes out as 4294967295 with the text "local".
    const std::string local =
        "\"proxy_address\":4294967295,\"proxy_address_text\":\"local\",\"device_address\":4294967295,"
        "\"device_address_text\":\"local\",";
    const std::vector<std::string> expected = {
        "{\"src\":40,\"dst\":23,\"command\":16,\"length\":2," + local + "\"sequence\":S,\"outcome\":0,"
        "\"outcome_name\":\"delivered\",\"dropped\":0,\"connection\":C}",
        "{\"src\":23,\"dst\":99,\"command\":18,\"length\":0," + local + "\"sequence\":S,\"outcome\":2,"
        "\"outcome_name\":\"undeliverable\",\"code\":2,\"code_name\":\"DST_MOUDLE_UNREACHABLE\",\"dropped\":0,\"connection\":C}",
        "{\"src\":23,\"dst\":50,\"command\":19,\"length\":0," + local + "\"sequence\":S,\"outcome\":3,"
        "\"outcome_name\":\"dropped\",\"code\":2,\"code_name\":\"forged sender field\",\"dropped\":0,\"connection\":C}",
        "{\"src\":23,\"dst\":41,\"command\":20,\"length\":0,\"proxy_address\":167772162,\"proxy_address_text\":\"10.0.0.2\","
        "\"device_address\":4294967294,\"device_address_text\":\"proxy\",\"sequence\":S,\"outcome\":2,"
        "\"outcome_name\":\"undeliverable\",\"code\":1,\"code_name\":\"DST_PROXY_UNREACHABLE\",\"dropped\":0,\"connection\":C}",
    };
    // Sequence numbers and connection serials are the proxy's and the peers' own.
    const std::string lines = std::regex_replace(
        std::regex_replace(WithoutTime(j.out), std::regex("\"sequence\":[0-9]+"), "\"sequence\":S"),
        std::regex("\"connection\":[0-9]+"), "\"connection\":C");
    // Exactly these four events, in send order: the event with neither end being 23 was filtered
    // out.
    EXPECT_EQ(lines, expected[0] + "\n" + expected[1] + "\n" + expected[2] + "\n" + expected[3] + "\n");

    const Outcome t = Finish(text, "text");
    EXPECT_EQ(t.code, 0) << t.err;
    // Only the first 0x10 event, and the time only by its form.
    EXPECT_TRUE(std::regex_match(t.out, std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} 40 -> 23 command 0x00000010, 2 bytes: delivered\n")))
        << t.out;
}

TEST_F(ZqctlProcess, CallPrintsTheFirstPacketBackFromTheModule) {
    auto target = Module(23);
    auto other = Module(40);
    ChildProcess child = Start(WithPort({"--json", "call", "23", "0x1234", "--text", "ping"}), "call");
    const auto request = target->ReceiveCommand(0x1234);
    ASSERT_TRUE(request);
    EXPECT_EQ(Text(request->payload), "ping");
    // zqctl chose its own id, so the reply goes to whatever source the request carried.
    const uint16_t caller = request->head.srcModule;
    // A packet from another module is not the reply.
    ASSERT_TRUE(other->Send(other->Head(caller, 0x99), std::vector<uint8_t>{'n', 'o'}));
    // Gives the stray packet time to arrive first, so zqctl sees it before the real reply and must
    // skip it.
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(target->Send(target->Head(caller, 0x1235), std::vector<uint8_t>{'p', 'o', 'n', 'g'}));
    const Outcome o = Finish(child, "call");
    EXPECT_EQ(o.code, 0) << o.err;
    // The reply's own command (0x1235 = 4661) is printed, with its printable payload as text.
    EXPECT_EQ(WithoutTime(o.out), "{\"from\":23,\"command\":4661,\"length\":4,\"text\":\"pong\"}\n");
}

TEST_F(ZqctlProcess, CommandsToAnAbsentModuleSendNothingAndExit20) {
    // report always goes to module 8, so module 8 is the absent one in its case.
    const std::vector<std::pair<std::vector<std::string>, uint16_t>> cases = {
        {{"call", "99", "1"}, 99}, {{"send", "99", "1"}, 99}, {{"notify", "99", "a"}, 99}, {{"report", "7", "1=2"}, 8},
    };
    for (const auto& [args, absent] : cases) {
        SCOPED_TRACE(args[0]);
        std::vector<std::string> withTimeout{"--timeout", "600000"};
        withTimeout.insert(withTimeout.end(), args.begin(), args.end());
        const Outcome o = Run(withTimeout);
        EXPECT_EQ(o.code, 20);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "zqctl: module " + std::to_string(absent) + " is not registered with the proxy at 127.0.0.1:" +
                             std::to_string(m_proxy.Port()) + "; nothing was sent ('zqctl modules' lists those that are)\n");
    }
    const Outcome link = Run({"--json", "proxy-link"});
    // No failure reports at the proxy: none of the four commands handed it a packet for the absent
    // modules.
    EXPECT_NE(link.out.find("\"failure_reports\":0,"), std::string::npos) << link.out;
}

// A proxy without a fabric reports every packet for another host at once
// (code 1): call and send print that report and end with 20, whatever
// --timeout would allow them.
TEST_F(ZqctlProcess, CallAndSendToAnotherHostPrintTheProxysReportAndExit20) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // --proxy takes dotted or hex form and --device dotted or a plain number. Text and JSON both
    // give code 1 and name the unreachable host.
    const std::vector<Case> cases = {
        {{"call", "23", "0x1234", "--proxy", "10.0.0.2"}, "undeliverable: code 1, proxy 10.0.0.2 unreachable\n"},
        {{"send", "23", "0x1234", "--text", "hi", "--device", "0.0.0.7"}, "undeliverable: code 1, device 0.0.0.7 unreachable\n"},
        {{"--json", "call", "23", "0x1234", "--device", "7"},
         "{\"undeliverable\":true,\"code\":1,\"code_name\":\"DST_PROXY_UNREACHABLE\",\"module\":23,\"command\":4660,"
         "\"device\":7,\"device_text\":\"0.0.0.7\",\"reason\":\"device 0.0.0.7 unreachable\"}\n"},
        {{"--json", "send", "23", "0x1234", "--proxy", "0x0a000002"},
         "{\"undeliverable\":true,\"code\":1,\"code_name\":\"DST_PROXY_UNREACHABLE\",\"module\":23,\"command\":4660,"
         "\"proxy\":167772162,\"proxy_text\":\"10.0.0.2\",\"reason\":\"proxy 10.0.0.2 unreachable\"}\n"},
    };
    // A local module 23 changes nothing: the packets are for other hosts.
    auto local = Module(23);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        std::vector<std::string> args{"--timeout", "600000"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome o = Run(args);
        // Each run must end long before its 600000 ms time-out, on the proxy's report alone.
        EXPECT_TRUE(o.ended);
        EXPECT_EQ(o.code, 20) << o.err;
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, "");
    }
    // The packets were for other hosts, so the local module 23 received none of them.
    EXPECT_FALSE(local->Receive(300ms));
    // The proxy counted each report.
    const Outcome link = Run({"--json", "proxy-link"});
    // Four runs, four failure reports counted by the proxy.
    EXPECT_NE(link.out.find("\"failure_reports\":4,"), std::string::npos) << link.out;
}

TEST_F(ZqctlProcess, CallOfASilentModuleEndsWithExit27) {
    auto silent = Module(23);
    const Outcome o = Run({"--timeout", "300", "call", "23", "0x10"});
    EXPECT_EQ(o.code, 27);
    EXPECT_EQ(o.out, "");
    // Exit 27 with the module, the waited time and the command named in the message.
    EXPECT_NE(o.err.find("no reply from module 23 within 300 ms to command 0x00000010"), std::string::npos) << o.err;
    // The command did reach the module. Only the reply was missing.
    EXPECT_TRUE(silent->ReceiveCommand(0x10));
}

TEST_F(ZqctlProcess, ListenPrintsEachPacketAndStopsAfterCount) {
    ChildProcess listener = Start(WithPort({"--module", "23", "--json", "listen", "--count", "2"}), "listen");
    // Sending before registration would be undeliverable, so the test waits for the id to be held.
    ASSERT_TRUE(WaitRegistered(23));
    auto sender = Module(40);
    ASSERT_TRUE(sender->Send(sender->Head(23, 0x10), std::vector<uint8_t>{'h', 'i', '\n'}));
    ASSERT_TRUE(sender->Send(sender->Head(23, 0x11), std::vector<uint8_t>{0, 1, 0xfe}));
    // A third packet is sent, but with --count 2 it must not be printed.
    ASSERT_TRUE(sender->Send(sender->Head(23, 0x12), std::vector<uint8_t>{'x'}));
    const Outcome o = Finish(listener, "listen");
    EXPECT_TRUE(o.ended);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(WithoutTime(o.out),
              "{\"from\":40,\"command\":16,\"length\":3,\"text\":\"hi\\n\"}\n"
              "{\"from\":40,\"command\":17,\"length\":3,\"hex\":\"0001fe\"}\n");
    // The payloads contain no 'Z', so two of them mean one UTC time per line.
    EXPECT_EQ(std::count(o.out.begin(), o.out.end(), 'Z'), 2) << o.out;  // each with its time in UTC
}

TEST_F(ZqctlProcess, ListenEndsCleanlyOnSigtermAndLeavesTheProxy) {
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        ChildProcess listener = Start(WithPort({"--module", "23", "listen"}), "listen");
        ASSERT_TRUE(WaitRegistered(23));
        ASSERT_TRUE(listener.Signal(sig));
        // The signal must end zqctl with exit 0 within 5 s.
        const Outcome o = Finish(listener, "listen", 5s);
        EXPECT_TRUE(o.ended);
        EXPECT_EQ(o.code, 0) << o.err;
        // The library was ended: the module has left the proxy.
        EXPECT_TRUE(WaitRegistered(23, false));
    }
}

TEST_F(ZqctlProcess, ReportArrivesAtModule8AsXml) {
    auto receiver = Module(8);
    // Records are key=value:value:value. 4294967295 and 65535 are the largest values the fields
    // take.
    const Outcome o = Run({"--module", "7", "report", "7", "1=100:2:0", "5=4294967295:65535:1"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "reported 2 watch record(s) of module 7 to module 8\n");
    const auto p = receiver->ReceiveCommand(zq::CMD_REALWATCH_REPORT);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->head.srcModule, 7);
    // The report goes out with option 1 and payload text equal to kRealWatchText.
    EXPECT_EQ(p->head.option, 1);
    EXPECT_EQ(Text(p->payload), zq::test::kRealWatchText);
}

TEST_F(ZqctlProcess, ReportLargerThanAPacketIsRefusedBeforeSending) {
    auto receiver = Module(8);
    std::vector<std::string> args{"report", "65535"};
    // 68 records of the largest values exceed one packet. Exit 64 is given before anything is
    // sent.
    for (int i = 0; i < 68; ++i) args.push_back("4294967295=4294967295:65535:65535");
    const Outcome o = Run(args);
    EXPECT_EQ(o.code, 64);
    EXPECT_NE(o.err.find("more than one packet carries"), std::string::npos) << o.err;
    args.pop_back();
    const Outcome fits = Run(args);
    EXPECT_EQ(fits.code, 0) << fits.err;
    const auto p = receiver->ReceiveCommand(zq::CMD_REALWATCH_REPORT);
    ASSERT_TRUE(p);
    EXPECT_LE(p->payload.size(), kMaxPayloadBytes);
    // Only the run that fit delivered a packet, and the refused one sent nothing.
    EXPECT_FALSE(receiver->Receive(300ms));
}

TEST_F(ZqctlProcess, NotifySendsTheTextAndTheFileEntries) {
    auto target = Module(23);
    const Outcome o = Run({"notify", "23", "--text", "changed", "a.txt", "conf/b.ini"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "notified module 23 of 2 changed file(s)\n");
    const auto p = target->ReceiveCommand(zq::CMD_FILES_CHANGED);
    ASSERT_TRUE(p);
    // One header plus one fixed-size entry per file.
    ASSERT_EQ(p->payload.size(), kNoticeHeadBytes + 2 * kNoticeFileBytes);
    // The file count is at payload offset 4, and the text starts at 8.
    EXPECT_EQ(zq::ReadU32(p->payload.data() + 4), 2u);
    EXPECT_STREQ(reinterpret_cast<const char*>(p->payload.data() + 8), "changed");
    // File entries start at 264 and are 260 bytes apart, each zero-terminated.
    EXPECT_STREQ(reinterpret_cast<const char*>(p->payload.data() + 264), "a.txt");
    EXPECT_STREQ(reinterpret_cast<const char*>(p->payload.data() + 264 + 260), "conf/b.ini");
}

TEST_F(ZqctlProcess, ModulesAndProxyRecordsWithNamedFields) {
    auto receiver = Module(8);
    auto target = Module(23);
    const Outcome json = Run({"--json", "modules"});
    EXPECT_EQ(json.code, 0) << json.err;
    std::smatch m;
    // A proxy without the sessions extension does not answer for them; one
    // with it but without a fabric has none.
    ASSERT_TRUE(std::regex_match(json.out, m,
                                 std::regex("\\{\"registered\":3,\"modules\":\\[8,23,([0-9]+)\\],\"self\":([0-9]+),"
                                            "(\"sessions\":null,\"sessions_total\":null|\"sessions\":\\[\\],\"sessions_total\":0)\\}\n")))
        << json.out;
    EXPECT_EQ(m[1], m[2]);
    const Outcome text = Run({"--module", "40", "modules"});
    EXPECT_EQ(text.code, 0) << text.err;
    // Module 8 and zqctl's own id get labels, and module 23 none.
    EXPECT_EQ(text.out, "3 modules registered with the proxy at 127.0.0.1:" + std::to_string(m_proxy.Port()) +
                            "\n  8      real-watch receiver\n  23\n  40     this zqctl\n");

    const Outcome client = Run({"--json", "proxy-client"});
    EXPECT_EQ(client.code, 0) << client.err;
    EXPECT_EQ(client.out.rfind("{\"status\":0,\"status_name\":\"running\",\"registered_modules\":3,", 0), 0u) << client.out;
    const Outcome link = Run({"proxy-link"});
    EXPECT_EQ(link.code, 0) << link.err;
    EXPECT_EQ(link.out.rfind("proxy link record\n  started  ", 0), 0u) << link.out;
    EXPECT_NE(link.out.find("\n  registered modules    3\n"), std::string::npos) << link.out;
    EXPECT_NE(link.out.find("\n  modules listed        8 23 "), std::string::npos) << link.out;
    EXPECT_NE(link.out.find("\n  fabric                not configured (no links to other hosts)\n"), std::string::npos)
        << link.out;
    const Outcome device = Run({"--json", "device-link", "0x2a"});
    EXPECT_EQ(device.code, 0) << device.err;
    // 0x2a prints as 42 and 0.0.0.42. A device never heard of has link state 0.
    EXPECT_EQ(device.out.rfind("{\"device\":42,\"device_text\":\"0.0.0.42\",\"link_state\":0,\"link_state_name\":\"never heard of\",", 0),
              0u)
        << device.out;
    const Outcome deviceText = Run({"device-link", "10.0.0.7"});
    EXPECT_EQ(deviceText.out.rfind("device 10.0.0.7 link record\n", 0), 0u) << deviceText.out;
    const Outcome errstr = Run({"errstr", "27"});
    EXPECT_EQ(errstr.code, 0);
    EXPECT_EQ(errstr.out, "ERR_TIMEOUT\n");
    // A lookup is no event: an unknown code is not noted in the library's
    // log file (beside the program in this build), which GET_ERRSTR does.
    const std::filesystem::path logFile = std::filesystem::path(ZQCTL_BINARY).parent_path() / "zq_cmd_helper.log";
    // A missing log file counts as size 0, so the before/after comparison still holds.
    const auto sizeOf = [&] {
        std::error_code missing;
        const auto size = std::filesystem::file_size(logFile, missing);
        return missing ? 0 : size;
    };
    const auto before = sizeOf();
    const Outcome unknown = Run({"errstr", "99"});
    EXPECT_EQ(unknown.code, 0);
    EXPECT_EQ(unknown.out, "Unknown\n");
    // Looking up an unknown code must not grow the log.
    EXPECT_EQ(sizeOf(), before) << logFile;
}

}  // namespace
}  // namespace zqctl
