#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zq::configd {

// What each host last said about each module: the version it applied and
// its code. A host that applied a later version of the module is in step
// with an earlier one too (the stream's order made the later one win).
class ConfirmTable {
public:
    using Clock = std::chrono::steady_clock;

    void Record(const std::string& host, uint16_t module, uint64_t number, uint32_t code);

    // Waits until every host of `hosts` has confirmed `number` of the module
    // (or a later one), or `deadline`, or Close(): 0 when all did with 0,
    // 17 when one could not write for lack of space, 4 otherwise.
    uint32_t Wait(uint16_t module, uint64_t number, const std::vector<std::string>& hosts, Clock::time_point deadline);

    // Ends every wait, now and later.
    void Close();

private:
    struct Said {
        uint64_t number = 0;
        uint32_t code = 0;
    };
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<std::pair<std::string, uint16_t>, Said> m_said;
    bool m_closed = false;
};

}  // namespace zq::configd
