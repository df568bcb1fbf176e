// zq-configd as a service on one host: a real zq-proxy, zq-configd as a
// child process, raw modules that ask for syncs and are told of changed
// files, and zqctl as an operator runs it.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "link/CmdHead.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/ProxyProcess.h"
#include "support/RawModuleClient.h"
#include "support/TempDir.h"

namespace zq::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint16_t kAsker = 60100;  // the module that asks for syncs

// The result of one zqctl run: its exit code, or -1 if it did not exit normally within 15 s, plus
// its captured stdout and stderr.
struct ZqctlRun {
    int code = -1;
    std::string out;
    std::string err;
};

// Each test gets its own temporary folder, a zq-proxy, and the asker module registered with that
// proxy; zq-configd is started per test by StartConfigd, so a test can write module folders first
// and choose its flags.
class ConfigdProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(m_proxy.Port(), 0) << m_proxy.Log();
        // The settings file gives the port the proxy takes modules on, and registry.ini, found
        // through ZQ_SETTINGS, points at the install folder, under which config/modules is
        // zq-configd's default root.
        m_dir.Write("install/config/client_sys_set.kvd",
                    "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<ClientSysSet><filecontent><proxy module_auth_port=\"" +
                        std::to_string(m_proxy.Port()) + "\"/></filecontent></ClientSysSet>");
        m_dir.Write("registry.ini", "[SOFTWARE\\Korvel\\ZQ]\npath=" + m_dir.File("install") + "\n");
        ASSERT_TRUE(m_asker.Connect(m_proxy.Port()));
        ASSERT_TRUE(m_asker.RegisterAs(kAsker));
    }

    // zq-configd with the default root: config/modules under the settings' folder.
    void StartConfigd(std::vector<std::string> extra = {}) {
        // /usr/bin/env sets ZQ_SETTINGS for zq-configd alone; the version database sits in the
        // test folder, so it lasts across restarts within a test.
        std::vector<std::string> args = {"ZQ_SETTINGS=" + m_dir.File("registry.ini"), ZQ_CONFIGD_BINARY, "--db",
                                         m_dir.File("versions.db")};
        args.insert(args.end(), extra.begin(), extra.end());
        // Each start logs to its own file (configd1.log, configd2.log, ...), so after a restart
        // Log reads only the new process's output.
        m_log = m_dir.File("configd" + std::to_string(++m_starts) + ".log");
        m_configd = ChildProcess("/usr/bin/env", args, {.stdoutPath = {}, .stderrPath = m_log});
        // A start is done once the log says it is ready as module 5; the log is read every 20 ms
        // for up to 10 s.
        ASSERT_TRUE(Eventually([&] { return Log().find("ready: module 5") != std::string::npos; }, 10s, 20ms)) << Log();
    }
    std::string Log() const {
        std::ifstream in(m_log);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path Root() const { return m_dir.Path() / "install/config/modules"; }
    void Write(const std::string& name, const std::string& content) const { m_dir.Write("install/config/modules/" + name, content); }

    // name -> content of a module's folder.
    std::map<std::string, std::string> Folder(uint16_t module) const {
        std::map<std::string, std::string> out;
        const fs::path base = Root() / std::to_string(module);
        // Only regular files are listed, each keyed by its path relative to the module folder, so
        // a file under sub gives a key such as "sub/b.conf".
        for (const auto& e : fs::recursive_directory_iterator(base)) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            out[fs::relative(e.path(), base).string()] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        return out;
    }

    // A sync request as the library sends it; the reply's (module, code)s.
    void SendSync(RawModuleClient& from, uint32_t token, const std::vector<uint16_t>& modules) {
        // Request payload: token at 0, 11 at 4, 22 at 8, count at 12, then one u16 per module from
        // 16; two modules make 20 bytes. The 11 and 22 come back as value1 and value2 in the
        // history JSON.
        std::vector<uint8_t> p(16 + 2 * modules.size());
        WriteU32(p.data(), token);
        WriteU32(p.data() + 4, 11);
        WriteU32(p.data() + 8, 22);
        WriteU32(p.data() + 12, static_cast<uint32_t>(modules.size()));
        for (size_t i = 0; i < modules.size(); ++i) WriteU16(p.data() + 16 + 2 * i, modules[i]);
        ASSERT_TRUE(from.Send(from.Head(MODULE_CONFIG, CMD_SYNC_CONFIG), p));
    }
    std::optional<std::vector<std::pair<uint16_t, uint32_t>>> Reply(RawModuleClient& to, uint32_t token) {
        const std::optional<RawPacket> r = to.ReceiveCommand(CMD_SYNC_CONFIG_R, 5s);
        // Gives nullopt when no CMD_SYNC_CONFIG_R comes within 5 s, when it is shorter than its
        // 8-byte header, when its token belongs to another request, or when its size is not 8 plus
        // 8 per announced entry; one entry needs 16 bytes.
        if (!r || r->payload.size() < 8 || ReadU32(r->payload.data()) != token) return std::nullopt;
        const uint32_t m = ReadU32(r->payload.data() + 4);
        if (r->payload.size() != 8 + 8 * m) return std::nullopt;
        std::vector<std::pair<uint16_t, uint32_t>> out;
        for (uint32_t i = 0; i < m; ++i)
            out.emplace_back(ReadU16(r->payload.data() + 8 + 8 * i), ReadU32(r->payload.data() + 12 + 8 * i));
        return out;
    }
    std::vector<std::pair<uint16_t, uint32_t>> Sync(const std::vector<uint16_t>& modules) {
        // Tokens start at 101 and rise by one per call, so each reply can be matched to its
        // request; a missing reply becomes an empty list, which compares unequal to any expected
        // codes.
        const uint32_t token = ++m_token;
        SendSync(m_asker, token, modules);
        return Reply(m_asker, token).value_or(std::vector<std::pair<uint16_t, uint32_t>>{});
    }

    // The names of the files-changed notices a module gets until `quiet`
    // passes without one; each notice is checked against its layout.
    static std::vector<std::vector<std::string>> Notices(RawModuleClient& module, std::chrono::milliseconds quiet = 300ms) {
        std::vector<std::vector<std::string>> out;
        // The loop ends at the first wait of `quiet` without a notice, so with the 300 ms default
        // a test reads every notice from one change before it goes on.
        while (const std::optional<RawPacket> p = module.ReceiveCommand(CMD_FILES_CHANGED, quiet)) {
            const uint32_t n = ReadU32(p->payload.data() + 4);
            EXPECT_EQ(p->payload.size(), 264 + 260 * n);
            EXPECT_EQ(p->head.srcModule, MODULE_CONFIG);
            std::vector<std::string> names;
            // The bound keeps every read inside the payload even when the size check above has
            // failed.
            for (uint32_t i = 0; i < n && 264 + 260 * (i + 1) <= p->payload.size(); ++i)
                names.emplace_back(reinterpret_cast<const char*>(p->payload.data() + 264 + 260 * i));
            out.push_back(names);
        }
        return out;
    }

    ZqctlRun Zqctl(std::vector<std::string> args) {
        // --port comes first so zqctl talks to this test's proxy; each run writes its own
        // zqctlN.out and zqctlN.err.
        args.insert(args.begin(), {"--port", std::to_string(m_proxy.Port())});
        const std::string name = "zqctl" + std::to_string(++m_runs);
        ChildProcess child(ZQCTL_BINARY, args, {.stdoutPath = m_dir.File(name + ".out"), .stderrPath = m_dir.File(name + ".err")});
        const std::optional<ExitStatus> status = child.Wait(15s);
        return {status && status->exited ? status->code : -1, m_dir.Read(name + ".out"), m_dir.Read(name + ".err")};
    }

    TempDir m_dir;
    ProxyProcess m_proxy{ZQ_PROXY_BINARY};
    RawModuleClient m_asker;
    ChildProcess m_configd;
    std::string m_log;
    int m_starts = 0;
    int m_runs = 0;
    uint32_t m_token = 100;
};

using Codes = std::vector<std::pair<uint16_t, uint32_t>>;

TEST_F(ConfigdProcess, SyncMakesVersionsAndTellsTheModuleWhatChanged) {
    // f100.conf to f132.conf, plus sub/gone.xml below, make 34 files for module 7.
    for (int i = 0; i < 33; ++i) Write("7/f" + std::to_string(100 + i) + ".conf", "value " + std::to_string(i));
    Write("7/sub/gone.xml", "<a/>");
    StartConfigd();
    RawModuleClient module7;
    ASSERT_TRUE(module7.Connect(m_proxy.Port()));
    ASSERT_TRUE(module7.RegisterAs(7));

    // Every file is new: 34 names, in two notices.
    EXPECT_EQ(Sync({7}), (Codes{{7, 0}}));
    const auto first = Notices(module7);
    // A notice carries at most 30 names, so 34 split into 30 and 4; f100.conf comes first and
    // sub/gone.xml, which sorts after every f name, last.
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].size(), 30u);
    EXPECT_EQ(first[1].size(), 4u);
    EXPECT_EQ(first[0][0], "f100.conf");
    EXPECT_EQ(first[1][3], "sub/gone.xml");

    // One changed, one added, one removed: those three, by name.
    Write("7/f105.conf", "new value");
    Write("7/sub/new.xml", "<b/>");
    fs::remove(Root() / "7/sub/gone.xml");
    EXPECT_EQ(Sync({7}), (Codes{{7, 0}}));
    const auto second = Notices(module7);
    ASSERT_EQ(second.size(), 1u);
    // Compared as sets: which names come is checked, not their order.
    EXPECT_EQ(std::set<std::string>(second[0].begin(), second[0].end()),
              (std::set<std::string>{"f105.conf", "sub/gone.xml", "sub/new.xml"}));

    // Unchanged: code 0, no new version, no notice. Through the library this time.
    const ZqctlRun sync = Zqctl({"sync", "7"});
    EXPECT_EQ(sync.code, 0) << sync.err;
    // zqctl prints the code as the library hands it out, 22 for code 0.
    EXPECT_NE(sync.out.find("module 7: 22 ERR_NORMAL"), std::string::npos) << sync.out;
    EXPECT_TRUE(Notices(module7).empty());

    const ZqctlRun history = Zqctl({"--json", "config", "history", "7"});
    ASSERT_EQ(history.code, 0) << history.err;
    EXPECT_EQ(std::count(history.out.begin(), history.out.end(), '{'), 3) << history.out;  // the object and two versions
    // Both versions hold 34 files: the second changed one, added one and removed one.
    EXPECT_NE(history.out.find("\"value1\":11,\"value2\":22,\"files\":34"), std::string::npos) << history.out;

    const ZqctlRun show = Zqctl({"config", "show", "7", "1"});
    ASSERT_EQ(show.code, 0) << show.err;
    // sha256("<a/>") and its size, as sha256sum and ls tell them.
    EXPECT_NE(show.out.find("  4  sub/gone.xml"), std::string::npos) << show.out;
    // 35 lines: one for each of version 1's 34 files, plus one more.
    EXPECT_EQ(std::count(show.out.begin(), show.out.end(), '\n'), 35) << show.out;

    const ZqctlRun diff = Zqctl({"--json", "config", "diff", "7", "1", "2"});
    ASSERT_EQ(diff.code, 0) << diff.err;
    EXPECT_NE(diff.out.find("\"changed\":[\"f105.conf\"],\"added\":[\"sub/new.xml\"],\"removed\":[\"sub/gone.xml\"]"),
              std::string::npos)
        << diff.out;

    // Rollback: version 1 again, as version 3, and the module is told.
    const std::map<std::string, std::string> before = Folder(7);
    const ZqctlRun rollback = Zqctl({"config", "rollback", "7", "1"});
    ASSERT_EQ(rollback.code, 0) << rollback.err << rollback.out;
    EXPECT_NE(rollback.out.find("synced again as version 3"), std::string::npos) << rollback.out;
    const std::map<std::string, std::string> after = Folder(7);
    EXPECT_EQ(after.at("f105.conf"), "value 5");
    EXPECT_EQ(after.at("sub/gone.xml"), "<a/>");
    EXPECT_EQ(after.count("sub/new.xml"), 0u);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(Notices(module7).size(), 1u);

    const ZqctlRun unknown = Zqctl({"config", "show", "7", "9"});
    // Asking to show a version that does not exist makes zqctl exit with 20.
    EXPECT_EQ(unknown.code, 20) << unknown.out << unknown.err;
}

TEST_F(ConfigdProcess, RefusesMissingFoldersLinksAndFoldersOverTheLimits) {
    // Module 11 has no folder, 12 holds a symlink, 13 has four files against --max-files 3 and 14
    // one file of 101 bytes against --max-bytes 100; only 15 is within bounds.
    Write("12/a", "a");
    fs::create_symlink("/etc/hostname", Root() / "12/link");
    for (int i = 0; i < 4; ++i) Write("13/f" + std::to_string(i), "x");
    Write("14/big", std::string(101, 'x'));
    Write("15/ok", "ok");
    StartConfigd({"--max-files", "3", "--max-bytes", "100"});
    EXPECT_EQ(Sync({11, 12, 13, 14, 15}), (Codes{{11, 2}, {12, 2}, {13, 2}, {14, 2}, {15, 0}}));
    // The library hands code 2 out as -1.
    const ZqctlRun sync = Zqctl({"sync", "11", "15"});
    // Module 15, synced with code 0, shows as 22.
    EXPECT_NE(sync.out.find("module 11: -1"), std::string::npos) << sync.out;
    EXPECT_NE(sync.out.find("module 15: 22"), std::string::npos) << sync.out;
}

TEST_F(ConfigdProcess, RepeatedSyncGetsThreeAndAFullQueueOne) {
    Write("7/a", "a");
    Write("8/a", "a");
    // A queue of one and a 1 s pause inside each apply keep the first sync of 7 busy when the
    // second request comes.
    StartConfigd({"--queue", "1", "--apply-pause-ms", "1000"});
    RawModuleClient second;
    ASSERT_TRUE(second.Connect(m_proxy.Port()));
    ASSERT_TRUE(second.RegisterAs(kAsker + 1));
    SendSync(m_asker, 1, {7});
    // Its apply pauses: a sync of 7 meanwhile is a repeated one; of 8, one too many.
    std::this_thread::sleep_for(300ms);
    SendSync(second, 2, {7, 8});
    // 7, already being synced, gets 3; 8, with the one queue slot taken, gets 1; the first request
    // still ends with 0.
    EXPECT_EQ(Reply(second, 2), (Codes{{7, 3}, {8, 1}}));
    EXPECT_EQ(Reply(m_asker, 1), (Codes{{7, 0}}));
}

TEST_F(ConfigdProcess, KillDuringAnApplyLeavesTheOldVersionWhole) {
    Write("7/a.conf", "one");
    Write("7/sub/b.conf", "two");
    StartConfigd();
    // Version 2 changes a.conf, drops sub/b.conf and adds c.conf, so going back to version 1
    // changes, adds and removes files.
    ASSERT_EQ(Sync({7}), (Codes{{7, 0}}));
    Write("7/a.conf", "ONE");
    fs::remove_all(Root() / "7/sub");
    Write("7/c.conf", "three");
    ASSERT_EQ(Sync({7}), (Codes{{7, 0}}));
    const std::map<std::string, std::string> v2 = Folder(7);
    // Stopped so the next start can carry a 10 s pause and be caught in the middle of an apply.
    m_configd.Kill();

    // A rollback to version 1 stops after writing its tree beside the folder.
    StartConfigd({"--apply-pause-ms", "10000"});
    // zqctl runs in the background; its rollback writes version 1 into .stage-7 beside the folder
    // and then pauses.
    ChildProcess rollback(ZQCTL_BINARY, {"--port", std::to_string(m_proxy.Port()), "config", "rollback", "7", "1"});
    // sub/b.conf exists only in version 1, so its presence in the stage folder shows the
    // rollback's tree is being written.
    ASSERT_TRUE(Eventually([&] { return fs::exists(Root() / ".stage-7/sub/b.conf"); }, 5s));
    m_configd.Signal(SIGKILL);
    m_configd.Wait(5s);
    // The kill lands before the staged tree replaces the folder, so the folder still holds version
    // 2 unchanged.
    EXPECT_EQ(Folder(7), v2);

    StartConfigd();
    // A fresh start removes the stage folder the killed process left behind.
    EXPECT_FALSE(fs::exists(Root() / ".stage-7"));
    EXPECT_EQ(Folder(7), v2);
    const ZqctlRun history = Zqctl({"config", "history", "7"});
    // Still two versions: the interrupted rollback recorded none.
    EXPECT_NE(history.out.find("2 version(s)"), std::string::npos) << history.out;
    const ZqctlRun again = Zqctl({"config", "rollback", "7", "1"});
    EXPECT_EQ(again.code, 0) << again.out << again.err;
    // A rollback without the pause completes and brings back version 1's two files exactly.
    EXPECT_EQ(Folder(7), (std::map<std::string, std::string>{{"a.conf", "one"}, {"sub/b.conf", "two"}}));
}

TEST_F(ConfigdProcess, MalformedRequestsAreCountedAndTheServiceGoesOn) {
    Write("7/a", "a");
    StartConfigd();
    // raw sends a request with token 1, the given count at offset 12 and room for `ids` module
    // ids, all zero.
    auto raw = [&](uint32_t count, size_t ids) {
        std::vector<uint8_t> p(16 + 2 * ids);
        WriteU32(p.data(), 1);
        WriteU32(p.data() + 12, count);
        ASSERT_TRUE(m_asker.Send(m_asker.Head(MODULE_CONFIG, CMD_SYNC_CONFIG), p));
    };
    raw(0, 0);      // count 0
    raw(300, 300);  // over 256
    raw(3, 2);      // length and count disagree
    // A 5-byte payload, shorter than the 16-byte request header.
    ASSERT_TRUE(m_asker.Send(m_asker.Head(MODULE_CONFIG, CMD_SYNC_CONFIG), std::vector<uint8_t>(5, 0xEE)));
    // Six more bring the drops to ten: count 0, over 256, the mismatch, the short payload and
    // these six. The log below shows 10 on a disagree line, so one counter runs across every
    // reason.
    for (int i = 0; i < 6; ++i) raw(2, 5);
    EXPECT_EQ(Sync({7}), (Codes{{7, 0}}));
    // The service is still running and answers the good sync after all ten drops.
    EXPECT_TRUE(m_configd.Running());
    const std::string log = Log();
    EXPECT_NE(log.find("dropped: count 0 (1 so far)"), std::string::npos) << log;
    EXPECT_NE(log.find("dropped: length and count disagree (10 so far)"), std::string::npos) << log;
    // Rate-limited: the 2nd to 9th are counted, not said.
    EXPECT_EQ(log.find("(2 so far)"), std::string::npos) << log;
}

}  // namespace
}  // namespace zq::test
