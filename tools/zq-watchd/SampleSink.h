#pragma once
#include <cstdint>

#include "WatchReport.h"

namespace zq::watchd {

// Takes the kept records of each report for persistence; must not block.
class SampleSink {
public:
    virtual ~SampleSink() = default;
    virtual void Push(const WatchReport& report, int64_t timeMs) = 0;
};

}  // namespace zq::watchd
