#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace zq::configd {

// zq-configd's lines on stderr (the journal under systemd). Faults a peer
// can repeat at will are counted, and said at their 1st, 10th, 100th...
// occurrence with the count so far.
class ServiceLog {
public:
    void Line(const std::string& text);
    // Counts one more; logs it when the count is a power of ten.
    void Counted(std::atomic<uint64_t>& counter, const std::string& text);

private:
    std::mutex m_lock;
};

}  // namespace zq::configd
