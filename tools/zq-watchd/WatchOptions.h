#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "HttpLimits.h"

namespace zq::watchd {

struct WatchOptions {
    std::string httpHost = "127.0.0.1";
    uint16_t httpPort = 9108;
    std::string portFile;       // the bound HTTP port is written here
    std::string settings;       // the library's settings store (ZQ_SETTINGS)
    size_t history = 3600;      // points kept per key
    size_t maxKeys = 10000;
    std::string db;             // empty: nothing persisted
    int64_t retainMs = 24LL * 3600 * 1000;
    HttpLimits http;
};

// Parses the command line; none when the program should go on, else the
// exit status, with `message` (help, version or the error) to print.
std::optional<int> ParseWatchOptions(const std::vector<std::string>& args, WatchOptions& options, std::string& message);

// "127.0.0.1:9108", "[::1]:0", ":9108" (every address); false when it is none.
bool ParseHttpAddress(const std::string& text, std::string& host, uint16_t& port);
// "90", "90s", "15m", "24h", "7d" as milliseconds; false for anything else or 0.
bool ParseDuration(const std::string& text, int64_t& ms);

}  // namespace zq::watchd
