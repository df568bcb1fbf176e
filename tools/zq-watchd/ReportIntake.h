#pragma once
#include <cstdint>
#include <string_view>

#include "LogThrottle.h"
#include "ReportReader.h"
#include "SampleSink.h"
#include "WatchCounters.h"
#include "WatchStore.h"

namespace zq::watchd {

// A report's way in: read, counted, kept (or refused with a log line, a few
// per kind at most) and handed on for persistence.
class ReportIntake {
public:
    ReportIntake(WatchStore& store, WatchCounters& counters, ReportLimits limits = {}, bool log = true)
        : m_store(store), m_counters(counters), m_reader(limits), m_log(log) {}

    void SetSink(SampleSink* sink) { m_sink = sink; }
    // A packet's payload from module `source`, arrived at `nowMs`.
    void Take(uint32_t source, std::string_view payload, int64_t nowMs);

private:
    void Refused(RejectReason reason, uint32_t source, const std::string& detail, int64_t nowMs);

    WatchStore& m_store;
    WatchCounters& m_counters;
    ReportReader m_reader;
    SampleSink* m_sink = nullptr;
    LogThrottle m_throttle;
    const bool m_log;
    WatchReport m_report;  // reused: the library calls Take from its one link thread
};

}  // namespace zq::watchd
