/*
 * Checks ReadProxyPort against a temporary install. Each case starts from a store and settings
 * document that name port 6200, then damages one piece. A log client records every line during the
 * read. The expected port and the exact list of warnings are compared, and every line must be at
 * warning level. Seams are reset after each case, so no case carries into the next.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "link/LinkHarness.h"
#include "link/ProxyEndpoint.h"

namespace zq::test {
namespace {

// Logged for every case where the settings document cannot be read.
const char kLoadFailed[] = "[ZQModule] Load file failed when read zq client sys set!";

// Discovery falls back to 5100 on every failure, with the line that says
// which; none of them may stop initialisation.
TEST(ProxyEndpoint, EveryUnreadableSettingFallsBackTo5100) {
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> prepare;  // after a sound store and document for 6200
        uint16_t port;
        std::vector<std::string> warnings;
    };
    // Deletes the document and returns its path, so a case can put a folder, a pipe or nothing
    // there.
    const auto replaceDocument = [](const TempDir& dir) {
        std::filesystem::remove(dir.File("install/config/client_sys_set.kvd"));
        return dir.File("install/config/client_sys_set.kvd");
    };
    // The document with this text as the port's attribute, or without it.
    const auto portText = [](std::string attribute) {
        return [attribute](const TempDir& dir) {
            dir.Write("install/config/client_sys_set.kvd",
                      "<ClientSysSet><filecontent><proxy " + attribute + "/></filecontent></ClientSysSet>");
        };
    };
    // The warning expected when the text parses but falls outside 1 to 65535.
    const auto notAPort = [](const std::string& text) {
        return "[ReadConfig] ClientSysSet module_auth_port \"" + text + "\" is not a port (1 to 65535); 5100 is used";
    };
    const Case cases[] = {
        {"sound", [](const TempDir&) {}, 6200, {}},
        {"digits, then other text", portText("module_auth_port=\"6200abc\""), 6200, {}},
        {"blanks and a sign", portText("module_auth_port=\" +65535\""), 65535, {}},
        {"0", portText("module_auth_port=\"0\""), 5100, {}},
        {"no digits", portText("module_auth_port=\"abc\""), 5100, {}},
        {"no attribute", portText(""), 5100, {}},
        // Cut to 16 bits these would name other ports (4464, 65535, 0).
        {"70000", portText("module_auth_port=\"70000\""), 5100, {notAPort("70000")}},
        {"-1", portText("module_auth_port=\"-1\""), 5100, {notAPort("-1")}},
        {"a long number", portText("module_auth_port=\"99999999999999999999996200\""), 5100,
         {notAPort("99999999999999999999996200")}},
        // What a container's bind mount of a missing file leaves.
        {"document is a folder",
         [&](const TempDir& dir) { std::filesystem::create_directory(replaceDocument(dir)); }, 5100, {kLoadFailed}},
        {"document is a pipe", [&](const TempDir& dir) { ASSERT_EQ(mkfifo(replaceDocument(dir).c_str(), 0600), 0); },
         5100, {kLoadFailed}},
        {"no document", [&](const TempDir& dir) { replaceDocument(dir); }, 5100, {kLoadFailed}},
        {"no proxy element",
         [](const TempDir& dir) { dir.Write("install/config/client_sys_set.kvd", "<ClientSysSet><filecontent/></ClientSysSet>"); },
         5100, {"[ReadConfig] ClientSysSet.FindNode :-(proxy)-: return NULL"}},
        {"store is a folder",
         [](const TempDir& dir) {
             // With the store replaced by a folder, both the store and then the document fail,
             // giving two warnings in that order.
             std::filesystem::remove(dir.File("registry.ini"));
             std::filesystem::create_directory(dir.File("registry.ini"));
         },
         5100, {"Open the reg-key:SOFTWARE\\Korvel\\ZQ failed", kLoadFailed}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // Every case first gets the sound store and document for 6200. prepare then changes one
        // thing.
        UseProxyPort(dir, 6200);
        c.prepare(dir);
        RecordingLog log;
        // The log client is attached only around the read and is detached before the seams are
        // reset.
        SetLogClient(&log);
        EXPECT_EQ(ReadProxyPort(), c.port) << c.name;
        SetLogClient(nullptr);
        platform::ResetSeams();
        std::vector<std::string> warnings;
        for (const auto& [level, text] : log.Lines()) {
            EXPECT_EQ(level, kLogWarning) << c.name << ": " << text;
            warnings.push_back(text);
        }
        EXPECT_EQ(warnings, c.warnings) << c.name;
    }
}

}  // namespace
}  // namespace zq::test
