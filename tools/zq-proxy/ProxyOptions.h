#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ProxyLimits.h"
#include "ProxyLog.h"

namespace zq::proxy {

// Everything zq-proxy is told: options on the command line, or the same
// names as keys of its configuration file (--config), the command line
// winning.
struct ProxyOptions {
    std::optional<uint16_t> port;
    std::string settings;
    std::string portFile;
    std::string config;
    std::string instance;
    std::string access;
    LogLevel logLevel = LogLevel::Info;
    ProxyLimits limits;
};

// Parses the command line (and the configuration file it names). Returns
// nothing when the proxy is to run; else the exit status, with the text to
// print in `message` (help and version on stdout with status 0, one line
// saying what is wrong with status 64).
std::optional<int> ParseProxyOptions(const std::vector<std::string>& args, ProxyOptions& options,
                                     std::string& message);

constexpr int kExitUsage = 64;

// "250ms", "10s", "5m" or a number of seconds.
bool ParseDuration(const std::string& text, ProxyLimits::Ms& value);
// "65536", "512K", "64M", "1G" (powers of 1024; KiB, MiB and GiB too).
bool ParseSize(const std::string& text, size_t& value);

}  // namespace zq::proxy
