#pragma once
#include <chrono>
#include <cstdint>

// Whether anything accepts TCP connections on 127.0.0.1:port. The library
// retries a failed connect only every 10 seconds and tells its host nothing,
// so zqctl tries once itself first and can name the system's reason.
namespace zqctl {

// 0 when a connection was made (and closed again at once), else the errno of
// the failure; ETIMEDOUT when `timeout` passed.
int ProbeProxy(uint16_t port, std::chrono::milliseconds timeout);

}  // namespace zqctl
