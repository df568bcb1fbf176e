#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ProxyLimits.h"
#include "ProxyLog.h"
#include "fabric/FabricOptions.h"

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

    // Beyond one host: this proxy's address, the NATS servers of the
    // fabric, its subject prefix and the file with its credentials.
    std::optional<uint32_t> address;
    std::vector<std::string> fabricUrls;
    std::string fabricPrefix = "zq";
    std::string fabricConfig;
    ProxyLimits::Ms sessionIdle{300000};
    // A packet handed to the fabric is delivered within this time or its
    // sender gets a report.
    ProxyLimits::Ms fabricDeadline{2000};
    // Ids this proxy gives remote modules whose own id is taken here; no
    // module may register one of them.
    uint16_t aliasFirst = 61440, aliasLast = 65279;
};

// Parses the command line (and the configuration file it names). Returns
// nothing when the proxy is to run; else the exit status, with the text to
// print in `message` (help and version on stdout with status 0, one line
// saying what is wrong with status 64).
std::optional<int> ParseProxyOptions(const std::vector<std::string>& args, ProxyOptions& options,
                                     std::string& message);

constexpr int kExitUsage = 64;

// "250ms", "10s", "5m" or a number of seconds, as zq-device reads them too.
using fabric::ParseDuration;
// "65536", "512K", "64M", "1G" (powers of 1024; KiB, MiB and GiB too).
bool ParseSize(const std::string& text, size_t& value);

}  // namespace zq::proxy
