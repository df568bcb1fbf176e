#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The watched values as zq-watchd's /metrics gives them, for `zqctl watch`.
namespace zqctl {

struct WatchValue {
    uint16_t module = 0;
    uint32_t key = 0;
    uint32_t value = 0;
    uint16_t pro = 0;
    uint16_t type = 0;
    double ageSeconds = 0;
};

// Reads the zq_watch_value and zq_watch_age_seconds samples of Prometheus
// text, keeping those of `module` when given; ordered by module and key.
// Lines it does not know are skipped.
std::vector<WatchValue> ParseWatchMetrics(std::string_view text, std::optional<uint16_t> module = std::nullopt);

// "ADDR:PORT" of zq-watchd's listener; throws BadInput.
void ParseHttpAddress(std::string_view text, std::string& host, uint16_t& port);

}  // namespace zqctl
