#pragma once
#include <cstdint>
#include <vector>

namespace zq::watchd {

// One watched value as a report carries it.
struct WatchRecord {
    uint32_t key = 0;
    uint32_t value = 0;
    uint16_t pro = 0;
    uint16_t type = 0;
};

// A whole report: the module the values belong to and its records, in the
// order the reporting host passed them (the text lists them the other way round).
struct WatchReport {
    uint16_t module = 0;
    std::vector<WatchRecord> records;
};

}  // namespace zq::watchd
