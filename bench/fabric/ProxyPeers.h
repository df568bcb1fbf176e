#pragma once
#include <chrono>
#include <cstdint>

namespace zq::bench::fabric {

// Waits until the zq-proxy on `port` sees at least `peers` other proxies up
// on the fabric (its proxy-link record, asked as module `module`); false
// when it does not within `timeout`.
bool WaitPeers(uint16_t port, uint32_t peers, uint16_t module, std::chrono::milliseconds timeout);

}  // namespace zq::bench::fabric
