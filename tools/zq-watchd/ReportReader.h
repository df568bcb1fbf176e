#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "RejectReason.h"
#include "WatchReport.h"

namespace zq::watchd {

// What a report may hold. A packet carries at most 8156 bytes and the
// library sends at most 256 records; the byte bound leaves room for a
// sender that builds its own text.
struct ReportLimits {
    size_t maxBytes = 65536;
    size_t maxRecords = 256;
};

// The outcome of reading one report.
struct ReadOutcome {
    std::optional<RejectReason> rejected;  // none: `report` holds it all
    std::string detail;                    // for the log line of a refusal
    size_t unknownAttributes = 0;          // ignored, but counted
};

// Reads a report text with the project's XML parser: a RealWatchUnit with
// ModuleID and MagicCode 840320, and RealWatchRecord elements with KeyID,
// KeyValue, KeyPro and KeyValueType in unsigned decimal. A report is taken
// whole or not at all.
class ReportReader {
public:
    explicit ReportReader(ReportLimits limits = {}) : m_limits(limits) {}
    ReadOutcome Read(std::string_view text, WatchReport& report) const;

private:
    ReportLimits m_limits;
};

}  // namespace zq::watchd
