#pragma once
#include <cstdint>

#include "zq_cmder_helper.h"

// The library's log client for zqctl, which with --verbose prints every line
// on stderr; and what became of the link, which the C interface does not
// tell: zqctl, linked with the library, asks the library's link itself.
namespace zqctl {

class LinkWatch final : public CLogClient {
public:
    explicit LinkWatch(bool verbose) : m_verbose(verbose) {}

    // Called on library threads.
    int SendFrameStr(int frameKind, int level, const char* text) override;

    // The proxy refused the registration since the last Reset.
    bool Refused() const;
    // The proxy closed the link since the last Reset.
    bool Closed() const;
    void Reset();

private:
    const bool m_verbose;
    // The library's counts at the last Reset.
    uint32_t m_refusedBefore = 0;
    uint32_t m_closedBefore = 0;
};

}  // namespace zqctl
