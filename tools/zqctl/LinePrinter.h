#pragma once
#include <atomic>
#include <cstdint>
#include <string>

// Output of the commands that print as things arrive (listen, monitor):
// each line written and flushed at once, on the library's link thread, up
// to a count. A reader that went away ends the output like a count reached.
namespace zqctl {

class LinePrinter {
public:
    // 0: no limit.
    void SetLimit(uint64_t limit) { m_limit = limit; }
    void Print(const std::string& line);
    bool Done() const { return m_done.load(); }

private:
    uint64_t m_limit = 0;
    std::atomic<uint64_t> m_printed{0};
    std::atomic<bool> m_done{false};
};

}  // namespace zqctl
