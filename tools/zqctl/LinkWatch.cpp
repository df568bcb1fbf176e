#include "LinkWatch.h"

#include <cstdio>
#include <cstring>

#include "link/LinkMessages.h"

namespace zqctl {

int LinkWatch::SendFrameStr(int /*frameKind*/, int level, const char* text) {
    if (text == nullptr) return 0;
    if (std::strcmp(text, zq::msg::kRegRefused) == 0) m_refused = true;
    if (std::strcmp(text, zq::msg::kCommClose) == 0) m_closed = true;
    // One fprintf keeps the line whole among threads.
    if (m_verbose) std::fprintf(stderr, "zqctl: library log, level %d: %s\n", level, text);
    return 0;
}

void LinkWatch::Reset() {
    m_refused = false;
    m_closed = false;
}

}  // namespace zqctl
