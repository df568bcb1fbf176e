#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// Values that zq-proxy and zq-device both take on their command lines, read
// and checked in one place so both programs accept and refuse the same text.
// Each Check... function returns the one line that says what is wrong
// (starting with the option's name), or an empty string when all is well.
namespace zq::fabric {

// "250ms", "10s", "5m" or a number of seconds; false for zero.
bool ParseDuration(const std::string& text, std::chrono::milliseconds& value);

// --fabric-deadline: a duration from 100ms to 60s.
inline constexpr std::chrono::milliseconds kMinDeadline{100};
inline constexpr std::chrono::milliseconds kMaxDeadline{60000};
std::string CheckFabricDeadline(const std::string& text, std::chrono::milliseconds& deadline);

// --fabric: nats://host:port or tls://host:port, comma-separated; blanks
// around each URL are dropped.
bool ValidFabricUrl(const std::string& url);
std::string CheckFabricUrls(const std::string& text, std::vector<std::string>& urls);

// --address: a number or a dotted quad, neither 0 nor 0xFFFFFFFF, which the
// packet header keeps for control devices and for "this host".
std::string CheckAddress(const std::string& text, uint32_t& address);

}  // namespace zq::fabric
