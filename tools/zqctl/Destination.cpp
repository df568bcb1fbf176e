#include "Destination.h"

#include <algorithm>
#include <string>

#include "LibrarySession.h"
#include "LinkRecords.h"
#include "Outcome.h"
#include "zq_cmder_helper.h"

namespace zqctl {

int RequireRegistered(const LibrarySession& session, uint16_t module, uint32_t timeoutMs) {
    if (module == 0) return kExitOk;
    ZQLinkInfo record{};
    record.size = sizeof record;
    const int32_t result = GET_PROXY_LINK_INFO(&record, timeoutMs);
    if (result == ZQ_PROXY_UNLINK) return LibraryFailure(result, "the proxy's list of modules");
    if (result != ZQ_OK) return kExitOk;
    const ProxyLinkRecord r = DecodeProxyLink(record);
    if (std::find(r.modules.begin(), r.modules.end(), module) != r.modules.end()) return kExitOk;
    if (r.registeredModules > r.modules.size()) return kExitOk;
    return Fail(kExitUnreachable, "module " + std::to_string(module) + " is not registered with the proxy at " +
                                      session.Endpoint() + "; nothing was sent ('zqctl modules' lists those that are)");
}

}  // namespace zqctl
