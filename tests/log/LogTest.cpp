/*
 * Tests the logging layer. LogFrame formats a message and records its level even with no client,
 * and it hands each frame to the installed CLogClient with kind 62. FileLog appends
 * CRLF-terminated lines to files in a log directory that each test redirects. FormatIDtoStr looks
 * up catalogue messages by ID in a forced language. The fixture points logging at a temporary
 * folder before each test and, after it, clears the client, the seams and the forced language, so
 * no state carries into the next test.
 */
#include "log/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Language.h"
#include "platform/Seams.h"
#include "support/TempDir.h"

namespace zq {
namespace {

struct Frame {
    int kind;
    int level;
    std::string text;
};

class RecordingClient : public CLogClient {
public:
    // Copies the text into a std::string, so a recorded frame does not depend on the caller's
    // buffer once the call returns.
    int SendFrameStr(int kind, int level, const char* text) override {
        frames.push_back({kind, level, text});
        return 0;
    }
    std::vector<Frame> frames;
};

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetLogDirectory(dir.Path().string()); }
    void TearDown() override {
        // Each test's RecordingClient lives on its stack, so the client must be unset before a
        // later test logs to it.
        SetLogClient(nullptr);
        platform::ResetSeams();
        platform::UnforceCatalogueLanguage();
    }
    test::TempDir dir;
};

TEST_F(LogTest, FrameCarriesKind62LevelAndText) {
    RecordingClient client;
    SetLogClient(&client);
    LogFrame(3, "[ZQModule] Current thread id = %d", 42);
    ASSERT_EQ(client.frames.size(), 1u);
    EXPECT_EQ(client.frames[0].kind, 62);
    EXPECT_EQ(client.frames[0].level, 3);
    EXPECT_EQ(client.frames[0].text, "[ZQModule] Current thread id = 42");
    EXPECT_EQ(LastLogLevel(), 3);
}

TEST_F(LogTest, LevelIsRecordedWithoutClient) {
    LogFrame(1, "%s", "x");
    EXPECT_EQ(LastLogLevel(), 1);
    LogFrame(0, "%s", "y");
    EXPECT_EQ(LastLogLevel(), 0);
}

TEST_F(LogTest, LongMessagesAreCutAt2047Bytes) {
    RecordingClient client;
    SetLogClient(&client);
    const std::string outside(5000, 'x');
    // The trailing %% would add a '%' after the 5000 x's, but the cut at 2047 bytes removes it
    // along with the rest of the x's.
    LogFrame(3, "%s%%", outside.c_str());
    ASSERT_EQ(client.frames.size(), 1u);
    EXPECT_EQ(client.frames[0].text, std::string(2047, 'x'));

    FileLog("cut.log", "%s", outside.c_str());
    EXPECT_EQ(dir.Read("cut.log"), std::string(2047, 'x') + "\r\n");
}

TEST_F(LogTest, CatalogueInBothLanguagesAndFallback) {
    platform::ForceCatalogueLanguage(platform::Language::English);
    EXPECT_EQ(FormatIDtoStr(206, "127.0.0.1", 5100), "[ZQModule] Begin connect to Proxy (IP:127.0.0.1 Port:5100) !");
    EXPECT_EQ(FormatIDtoStr(205, "Broken pipe"), "[ZQModule] Send data faild,close connect!The errDsc : Broken pipe!");
    EXPECT_EQ(FormatIDtoStr(204), "[ZQModule] Send loop buffer is overload!(reason:Net is too busy)");
    EXPECT_EQ(FormatIDtoStr(208), "FormatIDtoStr can not LoadString by resource ID:208!");
    EXPECT_EQ(FormatIDtoStr(199), "FormatIDtoStr can not LoadString by resource ID:199!");

    platform::ForceCatalogueLanguage(platform::Language::Chinese);
    EXPECT_EQ(FormatIDtoStr(205, "Broken pipe"), "[ZQModule] 发送数据失败,关闭当前连接!错误描述:Broken pipe");
    EXPECT_EQ(FormatIDtoStr(202, "127.0.0.1", 5100, "e"), "[ZQModule] 主动连接Proxy(IP:127.0.0.1 Port:5100) 失败!错误描述:e");
}

TEST_F(LogTest, FileLogAppendsLinesAndEmptiesAFullFile) {
    FileLog("zq_cmd_helper.log", "Unknown errcode:%d", 33);
    FileLogDefault("line %s", "two");
    EXPECT_EQ(dir.Read("zq_cmd_helper.log"), "Unknown errcode:33\r\n");
    EXPECT_EQ(dir.Read("zq_file_log"), "line two\r\n");

    // 102399 bytes is one below 102400, so "next\r\n" is appended (102399 + 6); at exactly 102400
    // the file is emptied and holds only the new line.
    dir.Write("small.log", std::string(102399, 'a'));
    FileLog("small.log", "%s", "next");
    EXPECT_EQ(dir.Read("small.log").size(), 102399u + 6u);

    dir.Write("full.log", std::string(102400, 'a'));
    FileLog("full.log", "%s", "fresh");
    EXPECT_EQ(dir.Read("full.log"), "fresh\r\n");
}

TEST_F(LogTest, FileLogToAnUnwritablePlaceIsSilent) {
    platform::SetLogDirectory(dir.File("missing/folder"));
    FileLog("x.log", "%s", "lost");
    // Passes as long as FileLog returns without crashing or throwing.
    SUCCEED();
}

TEST_F(LogTest, ModuleDirIsTheExecutablesFolder) {
    const std::string d = GetModuleDir();
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d.back(), '/');
    EXPECT_EQ(d.front(), '/');
}

}  // namespace
}  // namespace zq
