/*
 * Writes each library log text and its level to stderr; a null text prints as empty.
 */
#include "StderrLogClient.h"

#include <cstdio>

namespace zq::proxy {

int StderrLogClient::SendFrameStr(int /*frameKind*/, int level, const char* text) {
    std::fprintf(stderr, "zq-proxy: settings (level %d): %s\n", level, text != nullptr ? text : "");
    return 0;
}

}  // namespace zq::proxy
