#pragma once
#include <cstdint>

#include "ReportIntake.h"

namespace zq::watchd {

// zq-watchd as module 8 of the library: every packet that reaches the
// module is taken as a report. The library reconnects to the proxy by
// itself; its log lines go to stderr.
class ModuleHost {
public:
    static constexpr uint16_t kModule = 8;

    explicit ModuleHost(ReportIntake& intake);
    ~ModuleHost();
    ModuleHost(const ModuleHost&) = delete;
    ModuleHost& operator=(const ModuleHost&) = delete;

    // INIT_ZQ_CMDER's result.
    int32_t Start();
};

}  // namespace zq::watchd
