/*
 * Detects refusals and peer closes by comparing the library's running counts with those saved at
 * Reset. With no library instance, Refused and Closed return false and Reset saves zeros.
 */
#include "LinkWatch.h"

#include "api/Library.h"
#include "command/ZQCmder.h"

namespace zqctl {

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
