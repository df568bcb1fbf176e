#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// The module ids zqctl takes by itself when --module is not given: a private
// range of its own, far from the system's well-known ids (0, 5, 8, 10, 17,
// 18), so runs of zqctl never take the id of a real module.
namespace zqctl {

constexpr uint16_t kFirstAutoId = 60000;
constexpr uint16_t kLastAutoId = 60999;
// zq-proxy gives a remote module whose id is taken here a local alias from a
// range of its own, 61440 to 65279 unless configured otherwise, and refuses
// to register a module under one of those.
constexpr uint16_t kFirstProxyAlias = 61440;
static_assert(kFirstAutoId <= kLastAutoId && kLastAutoId < kFirstProxyAlias,
              "zqctl's own module ids must stay outside the proxy's alias range");
// Ids tried before zqctl gives up: enough for many runs at once, few enough
// that an access list refusing the whole range is reported quickly.
constexpr size_t kAutoIdAttempts = 20;

// `count` distinct ids of the range, starting where `seed` points and going
// up from there (wrapping), so concurrent runs with different seeds rarely
// meet and one that meets a taken id moves on to the next.
std::vector<uint16_t> AutoIdCandidates(uint32_t seed, size_t count = kAutoIdAttempts);

}  // namespace zqctl
