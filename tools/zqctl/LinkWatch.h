#pragma once
#include <atomic>

#include "zq_cmder_helper.h"

// The library's log client for zqctl. The library tells its host nothing of
// a refused registration or a lost link except through its log lines, so
// zqctl reads them here; with --verbose it also prints every line on stderr.
namespace zqctl {

class LinkWatch final : public CLogClient {
public:
    explicit LinkWatch(bool verbose) : m_verbose(verbose) {}

    // Called on library threads.
    int SendFrameStr(int frameKind, int level, const char* text) override;

    // The proxy refused the registration since the last Reset.
    bool Refused() const { return m_refused.load(); }
    // The link closed since the last Reset (the proxy went away).
    bool Closed() const { return m_closed.load(); }
    void Reset();

private:
    const bool m_verbose;
    std::atomic<bool> m_refused{false};
    std::atomic<bool> m_closed{false};
};

}  // namespace zqctl
