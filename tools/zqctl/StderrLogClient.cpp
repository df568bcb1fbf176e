#include "StderrLogClient.h"

#include <cstdio>

namespace zqctl {

int StderrLogClient::SendFrameStr(int /*frameKind*/, int level, const char* text) {
    // Called on library threads; one fprintf keeps the line whole.
    std::fprintf(stderr, "zqctl: library log, level %d: %s\n", level, text != nullptr ? text : "");
    return 0;
}

}  // namespace zqctl
