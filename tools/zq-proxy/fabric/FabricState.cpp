/*
 * Ends sessions idle past the configured time, reporting them in `ended`, and forgets older token
 * routes.
 */
#include "fabric/FabricState.h"

namespace zq::fabric {

void FabricState::Expire(Clock::time_point now, std::vector<SessionTable::Session>& ended) {
    m_sessions.Expire(now, m_settings.sessionIdle, ended);
    m_tokens.Expire(now, m_settings.sessionIdle);
}

}  // namespace zq::fabric
