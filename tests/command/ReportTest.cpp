/*
 * Checks how REPORT_REALWATCH_INFO turns watch records into an XML text and sends it to
 * MODULE_REALWATCH as one CMD_REALWATCH_REPORT packet. Each test first waits for registration with
 * the scripted proxy, then reads back the packets the proxy recorded. Text turns a packet's
 * payload bytes into a string so it can be compared with the expected text.
 */
#include <string>

#include "command/CommandHarness.h"
#include "support/RealWatchText.h"

namespace zq::test {
namespace {

std::string Text(const Packet& p) { return std::string(p.payload.begin(), p.payload.end()); }

TEST_F(CommandTest, RealWatchReportText) {
    ASSERT_TRUE(WaitRegistered());
    // The second record puts 4294967295 and 65535 in its fields, the largest 32- and 16-bit
    // values, so the expected text covers unsigned maxima.
    const ZQWatchRecord records[] = {{1, 100, 2, 0}, {5, 4294967295u, 65535, 1}};
    EXPECT_EQ(REPORT_REALWATCH_INFO(7, 2, records), 0);
    // On the wire when the call returns; the proxy's thread may take a moment to record it.
    ASSERT_TRUE(proxy.WaitForCommand(CMD_REALWATCH_REPORT, 1s)) << "handed to the link before the call returns";
    const auto reports = proxy.PacketsWith(CMD_REALWATCH_REPORT);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Text(reports[0]), kRealWatchText);
    const CmdHead& h = reports[0].head;
    EXPECT_EQ(h.dstModule, MODULE_REALWATCH);
    // A report goes with option 1 and neither address set, where a plain send to a local module
    // carries option 0.
    EXPECT_EQ(h.option, 1);
    EXPECT_EQ(h.proxyAddress, kAddressNone);
    EXPECT_EQ(h.deviceAddress, kAddressNone);
    EXPECT_EQ(h.length, reports[0].payload.size());
}

TEST_F(CommandTest, RealWatchCountsAndModuleId) {
    ASSERT_TRUE(WaitRegistered());
    std::vector<ZQWatchRecord> records(300, ZQWatchRecord{0, 0, 0, 0});
    records[0].keyId = 1;
    records[1].keyId = 2;
    EXPECT_EQ(REPORT_REALWATCH_INFO(7, 0, records.data()), 0);
    // The count is checked before anything is built: 257 gives ZQ_REPORT_COUNT_TOO_BIG, while a
    // count of 0 above still returns 0.
    EXPECT_EQ(REPORT_REALWATCH_INFO(7, 257, records.data()), ZQ_REPORT_COUNT_TOO_BIG);
    // 100 records make a text larger than a packet: not sent, and not
    // reported as sent.
    EXPECT_EQ(REPORT_REALWATCH_INFO(7, 100, records.data()), ZQ_SEND_FAILED);
    EXPECT_TRUE(proxy.PacketsWith(CMD_REALWATCH_REPORT).empty());
    // Module and count are both cut to 16 bits: 65536+7 becomes 7 and 65536+2 becomes 2, so only
    // records[0] and records[1] go out.
    EXPECT_EQ(REPORT_REALWATCH_INFO(65536 + 7, 65536 + 2, records.data()), 0);
    ASSERT_TRUE(proxy.WaitForCommand(CMD_REALWATCH_REPORT, 3s));
    const auto reports = proxy.PacketsWith(CMD_REALWATCH_REPORT);
    ASSERT_EQ(reports.size(), 1u);
    const std::string text = Text(reports[0]);
    EXPECT_NE(text.find("ModuleID=\"7\""), std::string::npos);
    EXPECT_LT(text.find("KeyID=\"2\""), text.find("KeyID=\"1\"")) << "last record first";
    EXPECT_EQ(text.find("KeyID=\"0\""), std::string::npos) << "two records only";
}

TEST_F(CommandTest, OneRecordOfZerosGivesFiveLines) {
    ASSERT_TRUE(WaitRegistered());
    const ZQWatchRecord record{0, 0, 0, 0};
    ASSERT_EQ(REPORT_REALWATCH_INFO(7, 1, &record), 0);
    ASSERT_TRUE(proxy.WaitForCommand(CMD_REALWATCH_REPORT, 3s));
    const auto reports = proxy.PacketsWith(CMD_REALWATCH_REPORT);
    ASSERT_EQ(reports.size(), 1u);
    // One record of zeros gives the XML header, the unit line with the module id, the record's
    // opening and closing lines, and the closing unit, joined by newlines with none after the
    // last.
    EXPECT_EQ(Text(reports[0]),
              "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n"
              "<RealWatchUnit ModuleID=\"7\" MagicCode=\"840320\">\n"
              "   <RealWatchRecord KeyID=\"0\" KeyValue=\"0\" KeyPro=\"0\" KeyValueType=\"0\">\n"
              "   </RealWatchRecord>\n"
              "</RealWatchUnit>");
}

}  // namespace
}  // namespace zq::test
