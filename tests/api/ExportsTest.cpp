/*
 * Tests the library's C exports in process: results before and after INIT, END in every state, a
 * second INIT, the size checks on records, an unreadable settings document, and the noting of
 * unknown error codes. SetUp gives each test a fresh temporary folder for logs and settings
 * through the platform seams. TearDown ends the library and resets the seams, so no test starts
 * initialised or sees another's files. WorkExports gives one call to each export that needs INIT,
 * so a check over all of them is a loop.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "api/Library.h"
#include "command/ZQCmder.h"
#include "log/Log.h"
#include "platform/Seams.h"
#include "support/TempDir.h"
#include "zq_cmder_helper.h"

namespace {

class ExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Logs and the settings store go into the test's folder, so the log file and registry.ini
        // read and written below belong to this test alone.
        zq::platform::SetLogDirectory(dir.Path().string());
        zq::platform::SetSettingsStorePath(dir.File("registry.ini"));
    }
    void TearDown() override {
        // Ends the library even after a failed assertion, since END answers 0 in every state.
        END_ZQ_CMDER();
        zq::platform::ResetSeams();
    }
    zq::test::TempDir dir;
};

struct Call {
    const char* name;
    std::function<int32_t()> run;
};

std::vector<Call> WorkExports() {
    // Static so the capture-free lambdas can name them and the records outlive each call.
    static ZQUpdateClientInfo update{};
    static ZQProxyClientInfo client{};
    static ZQLinkInfo link{};
    return {
        {"SEND_CMD_TO_LOCALMODULE", [] { return SEND_CMD_TO_LOCALMODULE(1, 2, 3, nullptr); }},
        {"SEND_CMD_TO_CONTROLDEVICE", [] { return SEND_CMD_TO_CONTROLDEVICE(1, 2, 3, 4, nullptr); }},
        {"SEND_CMD_TO_PROXY", [] { return SEND_CMD_TO_PROXY(1, 2, 3, 4, nullptr); }},
        {"SYN_MODULE_CONFIG", [] { return SYN_MODULE_CONFIG(0, 0, 1, nullptr, nullptr, nullptr, 0); }},
        {"SYN_ALL_CONFIG", [] { return SYN_ALL_CONFIG(0, 0, 0, 0, 0); }},
        {"SEND_FILES_CHANGED_NOTIFY", [] { return SEND_FILES_CHANGED_NOTIFY(1, nullptr, nullptr, 1); }},
        {"REPORT_REALWATCH_INFO", [] { return REPORT_REALWATCH_INFO(1, 1, nullptr); }},
        {"GET_MODULE_STATUS", [] { return GET_MODULE_STATUS(1, nullptr, 0); }},
        // Wrong size words: "not initialised" is checked first.
        {"GET_UPDATE_CLIENT_INFO", [] { return GET_UPDATE_CLIENT_INFO(&update, 0); }},
        {"GET_PROXY_CLIENT_INFO", [] { return GET_PROXY_CLIENT_INFO(&client, 0); }},
        {"GET_PROXY_LINK_INFO", [] { return GET_PROXY_LINK_INFO(&link, 0); }},
        {"GET_DEVICE_LINK_INFO", [] { return GET_DEVICE_LINK_INFO(0, &link, 0); }},
    };
}

TEST_F(ExportsTest, EveryWorkExportAnswers13BeforeInit) {
    for (const Call& call : WorkExports()) EXPECT_EQ(call.run(), ZQ_NOT_INIT) << call.name;
}

TEST_F(ExportsTest, EndAnswersZeroInEveryState) {
    EXPECT_EQ(END_ZQ_CMDER(), 0);
    EXPECT_EQ(END_ZQ_CMDER(), 0);
    ASSERT_EQ(INIT_ZQ_CMDER(23, nullptr, nullptr), 0);
    EXPECT_EQ(END_ZQ_CMDER(), 0);
    EXPECT_EQ(END_ZQ_CMDER(), 0);
    // After END the work exports answer 13 again; after a new INIT the same call gives 32, not 13.
    EXPECT_EQ(SYN_ALL_CONFIG(0, 0, 0, 0, 0), ZQ_NOT_INIT);
    ASSERT_EQ(INIT_ZQ_CMDER(23, nullptr, nullptr), 0) << "the library can be initialised again";
    EXPECT_EQ(SYN_ALL_CONFIG(0, 0, 0, 0, 0), ZQ_API_NOT_SUPPORT);
}

class CountingClient : public CLogClient {
public:
    // Returns the new count of frames sent.
    int SendFrameStr(int, int, const char*) override { return ++frames; }
    std::atomic<int> frames{0};
};

TEST_F(ExportsTest, SecondInitAnswers12AndKeepsTheFirstClient) {
    // The library logs to the client until END_ZQ_CMDER, so both outlive it.
    static CountingClient first, second;
    ASSERT_EQ(INIT_ZQ_CMDER(23, &first, nullptr), 0);
    EXPECT_EQ(INIT_ZQ_CMDER(24, &second, nullptr), ZQ_ALREADY_INIT);
    // The first client stays the log client; the second INIT changes nothing.
    EXPECT_EQ(zq::GetLogClient(), &first);
    EXPECT_EQ(END_ZQ_CMDER(), 0);
}

TEST_F(ExportsTest, RecordSizeIsCheckedAfterInit) {
    ASSERT_EQ(INIT_ZQ_CMDER(23, nullptr, nullptr), 0);
    ZQUpdateClientInfo update{};
    update.size = 1043;
    EXPECT_EQ(GET_UPDATE_CLIENT_INFO(&update, 0), ZQ_ERR_STUCT_SIZE_NOMATCH);
    EXPECT_EQ(update.size, 1043u) << "a record that fails its size check is untouched";
    ZQProxyClientInfo client{};
    client.size = 1348;
    EXPECT_EQ(GET_PROXY_CLIENT_INFO(&client, 0), ZQ_ERR_STUCT_SIZE_NOMATCH);
    ZQLinkInfo link{};
    EXPECT_EQ(GET_PROXY_LINK_INFO(&link, 0), ZQ_ERR_STUCT_SIZE_NOMATCH);
    EXPECT_EQ(GET_DEVICE_LINK_INFO(1348, &link, 0), ZQ_ERR_STUCT_SIZE_NOMATCH) << "the record's size, not the address";
    // A null record answers the size result as well.
    EXPECT_EQ(GET_UPDATE_CLIENT_INFO(nullptr, 0), ZQ_ERR_STUCT_SIZE_NOMATCH);
    EXPECT_EQ(GET_PROXY_LINK_INFO(nullptr, 0), ZQ_ERR_STUCT_SIZE_NOMATCH);
}

// A settings document that is a folder (a container's bind mount of a
// missing file) is one more unreadable document: logged, port 5100, and the
// library starts.
TEST_F(ExportsTest, SettingsDocumentThatIsAFolderStillStarts) {
    // Creates a folder at the place of the settings document under install/config.
    std::filesystem::create_directories(dir.File("install/config/client_sys_set.kvd"));
    // The settings store's key points the install path at the folder above, so INIT meets a folder
    // where it reads the document.
    dir.Write("registry.ini", "[SOFTWARE\\Korvel\\ZQ]\npath=" + dir.File("install") + "\n");
    ASSERT_EQ(INIT_ZQ_CMDER(23, nullptr, nullptr), ZQ_OK);
    // 5100 is the port used when the document cannot be read.
    EXPECT_EQ(zq::Instance()->ProxyPort(), 5100);
    EXPECT_EQ(END_ZQ_CMDER(), ZQ_OK);
}

TEST_F(ExportsTest, UnknownCodesAreNotedInTheLog) {
    EXPECT_STREQ(GET_ERRSTR(0), "Normal");
    EXPECT_STREQ(GET_ERRSTR(20), "ERR_DST_MOUDLE_UNREACHABLE");
    EXPECT_STREQ(GET_ERRSTR(32), "API_NOT_SUPPORT");
    EXPECT_STREQ(GET_ERRSTR(33), "Unknown");
    EXPECT_STREQ(GET_ERRSTR(-1), "Unknown");
    // Only the two unknown codes are written, each as one line ending in \r\n; known codes leave
    // the log alone.
    EXPECT_EQ(dir.Read("zq_cmd_helper.log"), "Unknown errcode:33\r\nUnknown errcode:-1\r\n");
}

}  // namespace
