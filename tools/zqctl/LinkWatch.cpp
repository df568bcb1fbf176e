#include "LinkWatch.h"

#include <cstdio>

#include "api/Library.h"
#include "command/ZQCmder.h"

namespace zqctl {

int LinkWatch::SendFrameStr(int /*frameKind*/, int level, const char* text) {
    // One fprintf keeps the line whole among threads.
    if (m_verbose && text != nullptr) std::fprintf(stderr, "zqctl: library log, level %d: %s\n", level, text);
    return 0;
}

bool LinkWatch::Refused() const {
    const zq::ZQCmder* link = zq::Instance();
    return link != nullptr && link->RefusedRegistrations() != m_refusedBefore;
}

bool LinkWatch::Closed() const {
    const zq::ZQCmder* link = zq::Instance();
    return link != nullptr && link->LinksClosedByPeer() != m_closedBefore;
}

void LinkWatch::Reset() {
    const zq::ZQCmder* link = zq::Instance();
    m_refusedBefore = link != nullptr ? link->RefusedRegistrations() : 0;
    m_closedBefore = link != nullptr ? link->LinksClosedByPeer() : 0;
}

}  // namespace zqctl
