// Real-watch reports: the records as an XML text to module 8.
#include <string>

#include "command/ZQCmder.h"
#include "xml/XmlAttrList.h"
#include "xml/XmlDocument.h"

namespace zq {

namespace {
constexpr uint32_t kMaxRecords = 256;
constexpr uint32_t kMagicCode = 840320;

std::string Decimal(uint32_t value) { return std::to_string(value); }
}  // namespace

int32_t ZQCmder::ReportRealWatchInfo(int32_t moduleId, int32_t count, const ZQWatchRecord* records) {
    uint32_t remaining = 0;
    // The link is awaited first, for up to 3000 ms, so even an empty report returns the link-down
    // result when the link never registers.
    if (!WaitRegistered(kNoticeLinkWaitMs, remaining)) return ZQ_PROXY_UNLINK;
    // Only the low 16 bits of the count are used: a count of 65537 sends 1 record, and -1 becomes
    // 65535, which fails the 256 limit.
    const uint32_t n = static_cast<uint32_t>(count) & 0xFFFFu;
    if (n == 0) return ZQ_OK;
    if (n > kMaxRecords) return ZQ_REPORT_COUNT_TOO_BIG;
    // Tested after the count, so null records with a count of zero still succeed.
    if (records == nullptr) return ZQ_ERR_STUCT_SIZE_NOMATCH;

    std::string text;
    {
        XmlDocument report;
        report.Create("RealWatchUnit", "gb2312", "1.0");
        XmlAttrList unit;
        unit.Add("ModuleID", Decimal(static_cast<uint32_t>(moduleId) & 0xFFFFu));
        unit.Add("MagicCode", Decimal(kMagicCode));
        report.AddAttrs(report.GetRoot(), unit);
        for (uint32_t i = 0; i < n; ++i) {
            XmlAttrList record;
            record.Add("KeyID", Decimal(records[i].keyId));
            record.Add("KeyValue", Decimal(records[i].keyValue));
            record.Add("KeyPro", Decimal(records[i].keyPro));
            record.Add("KeyValueType", Decimal(records[i].keyValueType));
            report.AddElement(record, "RealWatchRecord", report.GetRoot());
        }
        if (report.SaveToString(text) != 0) return ZQ_ERR_TRANS_TO_XML_FAIL;
    }
    // Blocks until the link thread has sent the text, or until the hand-over wait expires and the
    // request is withdrawn.
    return HandToLink(FLAG_REALWATCH, std::make_unique<RealWatchRequest>(*this, std::move(text)));
}

}  // namespace zq
