/*
 * Writes each logged line to stderr as the prefix, the level and the text, or nothing when quiet;
 * it always returns 0.
 */
#include "log/StderrLogClient.h"

#include <cstdio>

namespace zq::log {

int StderrLogClient::SendFrameStr(int /*frameKind*/, int level, const char* text) {
    if (!m_quiet) std::fprintf(stderr, "%s (level %d): %s\n", m_prefix.c_str(), level, text != nullptr ? text : "");
    return 0;
}

}  // namespace zq::log
