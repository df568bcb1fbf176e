#pragma once
#include "zq_cmder_helper.h"

namespace zq::proxy {

// Shows on stderr what the library's own code logs while the proxy uses it
// (reading the port from the settings store).
class StderrLogClient final : public CLogClient {
public:
    int SendFrameStr(int frameKind, int level, const char* text) override;
};

}  // namespace zq::proxy
