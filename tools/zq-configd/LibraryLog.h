#pragma once
#include <string>

#include "ServiceLog.h"
#include "zq_cmder_helper.h"

namespace zq::configd {

// The library's log lines, on zq-configd's log with a prefix.
class LibraryLog final : public CLogClient {
public:
    explicit LibraryLog(ServiceLog& log) : m_log(log) {}
    int SendFrameStr(int /*frameKind*/, int level, const char* text) override {
        // Level 3 and above: warnings and errors; progress lines stay out.
        if (text != nullptr && level >= 3) m_log.Line(std::string("library: ") + text);
        return 0;
    }

private:
    ServiceLog& m_log;
};

}  // namespace zq::configd
