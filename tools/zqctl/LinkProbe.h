#pragma once
#include <chrono>
#include <cstdint>

// Whether the library's link to the proxy is up, learnt the way any host can:
// GET_PROXY_LINK_INFO gives "Proxy unlink" (3) exactly when the link did not
// reach the registered state within its time-out, and any other result means
// it did.
namespace zqctl {

class LinkWatch;

enum class Registration { Registered, Refused, NoAnswer };

// Waits until `deadline` for the link to be registered, or for `watch` to see
// the proxy refuse the id.
Registration WaitRegistered(std::chrono::steady_clock::time_point deadline, const LinkWatch& watch);

// One exchange with the proxy after a send. The proxy reads a link in order,
// so once it has answered, everything sent before is in its hands and ending
// the library cannot lose it. Returns the query's result; only 3 (the link
// went down) means the earlier packets may be lost.
int32_t RoundTrip(uint32_t timeoutMs);

}  // namespace zqctl
