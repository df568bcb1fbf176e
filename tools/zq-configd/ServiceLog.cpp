/*
 * Writes prefixed lines to stderr under one mutex, and logs counted faults only at powers of ten.
 */
#include "ServiceLog.h"

#include <cstdio>

namespace zq::configd {

void ServiceLog::Line(const std::string& text) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::fprintf(stderr, "zq-configd: %s\n", text.c_str());
    std::fflush(stderr);
}

void ServiceLog::Counted(std::atomic<uint64_t>& counter, const std::string& text) {
    const uint64_t n = ++counter;
    uint64_t power = 1;
    while (power < n && power <= UINT64_MAX / 10) power *= 10;
    if (power == n) Line(text + " (" + std::to_string(n) + " so far)");
}

}  // namespace zq::configd
