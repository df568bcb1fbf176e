#pragma once
#include <cstdint>

namespace zq {

// State of the link to the proxy, held in ZQModule::m_commStatus.
enum LinkStatus : int32_t {
    UNLINK = 0,
    CONNECTING = 1,
    CONNECTED = 2,
    REGISTERING = 3,
    REGISTERED = 4,
};

}  // namespace zq
