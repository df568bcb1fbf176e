/*
 * Learns the link state from GET_PROXY_LINK_INFO, whose filled record is thrown away.
 * WaitRegistered polls it in slices against a deadline and checks the LinkWatch for a refusal
 * before and after each slice. RoundTrip is a single query with the caller's time-out.
 */
#include "LinkProbe.h"

#include <algorithm>

#include "LinkWatch.h"
#include "zq_cmder_helper.h"

namespace zqctl {

namespace {
// Short slices, so a refusal is seen soon after it comes.
constexpr long long kSliceMs = 100;

int32_t AskProxyLink(uint32_t timeoutMs) {
    ZQLinkInfo record{};
    record.size = sizeof record;
    return GET_PROXY_LINK_INFO(&record, timeoutMs);
}
}  // namespace

Registration WaitRegistered(std::chrono::steady_clock::time_point deadline, const LinkWatch& watch) {
    using namespace std::chrono;
    for (;;) {
        if (watch.Refused()) return Registration::Refused;
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        // The slice is clamped to 0..100 ms; once the deadline has passed, the query gets 0 ms and
        // the loop then returns NoAnswer.
        const auto slice = static_cast<uint32_t>(std::clamp<long long>(left, 0, kSliceMs));
        if (AskProxyLink(slice) != ZQ_PROXY_UNLINK) return Registration::Registered;
        if (watch.Refused()) return Registration::Refused;
        if (steady_clock::now() >= deadline) return Registration::NoAnswer;
    }
}

int32_t RoundTrip(uint32_t timeoutMs) { return AskProxyLink(timeoutMs); }

}  // namespace zqctl
