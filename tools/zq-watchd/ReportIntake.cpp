/*
 * Runs one packet through reading, counting, storing and handing on. Take counts the report, has
 * the reader fill the reused m_report, and applies it to the store. Refused counts every refusal
 * and writes a throttled log line. When the store is full for new keys, the records it did not
 * keep are removed before the sink sees the report.
 */
#include "ReportIntake.h"

#include <inttypes.h>

#include <vector>

#include "WatchLog.h"

namespace zq::watchd {

void ReportIntake::Refused(RejectReason reason, uint32_t source, const std::string& detail, int64_t nowMs) {
    m_counters.Reject(reason);
    uint64_t held = 0;
    // The counter rises even when logging is off or held back. The throttle is keyed by the
    // reason's index, 0 to 5, which stays below LogThrottle::kKinds.
    if (!m_log || !m_throttle.Allow(static_cast<size_t>(reason), nowMs, held)) return;
    // held is the number of lines of this reason held back since the last one logged, giving e.g.
    // " (12 more of this kind since the last line)".
    const std::string more = held == 0 ? "" : " (" + std::to_string(held) + " more of this kind since the last line)";
    LogLine("report from module %" PRIu32 " refused (%.*s): %s%s", source, static_cast<int>(ReasonName(reason).size()),
            ReasonName(reason).data(), detail.c_str(), more.c_str());
}

void ReportIntake::Take(uint32_t source, std::string_view payload, int64_t nowMs) {
    m_counters.reports.fetch_add(1, std::memory_order_relaxed);
    const ReadOutcome outcome = m_reader.Read(payload, m_report);
    if (outcome.rejected) {
        Refused(*outcome.rejected, source, outcome.detail, nowMs);
        return;
    }
    // Only reports that were read add their unknown attributes; a refused report adds none.
    if (outcome.unknownAttributes != 0)
        m_counters.unknownAttributes.fetch_add(outcome.unknownAttributes, std::memory_order_relaxed);
    const WatchStore::Applied applied = m_store.Apply(m_report, nowMs);
    m_counters.records.fetch_add(applied.taken, std::memory_order_relaxed);
    // TooManyKeys is counted once per report, however many of its records were refused.
    if (applied.refused != 0) {
        // Only what the store kept is persisted.
        std::erase_if(m_report.records,
                      [this](const WatchRecord& r) { return !m_store.Holds(m_report.module, r.key); });
        Refused(RejectReason::TooManyKeys, source,
                std::to_string(applied.refused) + " record(s) of new keys of module " + std::to_string(m_report.module) +
                    " dropped: the store holds its " + std::to_string(m_store.MaxKeys()) +
                    " keys (--max-keys); the other records were kept",
                nowMs);
    }
    // Nothing is pushed when no record was taken, whether the report was empty or its records were
    // refused.
    if (m_sink != nullptr && applied.taken != 0) m_sink->Push(m_report, nowMs);
}

}  // namespace zq::watchd
