#pragma once
#include "zq_cmder_helper.h"

// --verbose: the library's log lines on stderr, one per frame.
namespace zqctl {

class StderrLogClient final : public CLogClient {
public:
    int SendFrameStr(int frameKind, int level, const char* text) override;
};

}  // namespace zqctl
