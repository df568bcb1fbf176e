#include "LinkProbe.h"

#include <algorithm>
#include <chrono>

#include "zq_cmder_helper.h"

namespace zqctl {

namespace {
// Short slices, so a proxy that never answers the query costs little once the
// link is up.
constexpr uint32_t kSliceMs = 500;

int32_t AskProxyLink(uint32_t timeoutMs) {
    ZQLinkInfo record{};
    record.size = sizeof record;
    return GET_PROXY_LINK_INFO(&record, timeoutMs);
}
}  // namespace

bool WaitRegistered(uint32_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const auto slice = static_cast<uint32_t>(std::clamp<long long>(left, 0, kSliceMs));
        if (AskProxyLink(slice) != ZQ_PROXY_UNLINK) return true;
        if (Clock::now() >= deadline) return false;
    }
}

int32_t RoundTrip(uint32_t timeoutMs) { return AskProxyLink(timeoutMs); }

}  // namespace zqctl
