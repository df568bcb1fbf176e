/*
 * Starts zq-proxy for the driver side.
 */
#include "common/RunLoop.h"

#include <cstdio>

namespace zq::bench {

std::unique_ptr<test::ProxyProcess> StartProxy() {
    auto proxy = std::make_unique<test::ProxyProcess>(ZQ_PROXY_BINARY);
    // Port 0 means the proxy never came up.
    if (proxy->Port() != 0) return proxy;
    std::fprintf(stderr, "zq-proxy did not start\n");
    return nullptr;
}

}  // namespace zq::bench
