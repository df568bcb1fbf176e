#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zq::test {

// `count` distinct ports of 127.0.0.1 that were free a moment ago (held all
// at once while picked, so they differ), or empty. Another process may bind
// one before the caller does: callers retry with fresh ports on a clash.
std::vector<uint16_t> FreeLoopbackPorts(size_t count);

// Connects to 127.0.0.1:`port`, sends `request` and reads until `until`
// appears in what came (empty: until the peer closes) or `timeout` passes.
// What was read; nothing when no connection could be made.
std::optional<std::string> LoopbackExchange(uint16_t port, std::string_view request, std::string_view until,
                                            std::chrono::milliseconds timeout);

}  // namespace zq::test
