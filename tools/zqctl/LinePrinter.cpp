/*
 * Writes and flushes each line until the limit or a failed write marks the printer done; a call
 * past the limit is counted but not written.
 */
#include "LinePrinter.h"

#include <cstdio>

namespace zqctl {

void LinePrinter::Print(const std::string& line) {
    if (m_done.load()) return;
    const uint64_t n = ++m_printed;
    if (m_limit != 0 && n > m_limit) return;
    const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fflush(stdout) == 0;
    if (!written || (m_limit != 0 && n >= m_limit)) m_done = true;
}

}  // namespace zqctl
