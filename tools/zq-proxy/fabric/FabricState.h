#pragma once
#include <chrono>
#include <cstdint>
#include <memory>

#include "fabric/FabricChannel.h"
#include "fabric/FabricLink.h"
#include "fabric/SessionTable.h"
#include "fabric/TokenRoutes.h"

namespace zq::fabric {

// What a proxy knows of the fabric: its link, the reliable channel over it
// (peers, what is unsettled each way), the sessions that give remote
// modules their local ids, and the token routes of the library's own
// answers. Event-loop thread only (the link's own thread stays inside the
// link).
class FabricState {
public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        std::chrono::milliseconds sessionIdle{300000};
        uint16_t aliasFirst = 61440;
        uint16_t aliasLast = 65279;
        bool credentials = false;  // the link authenticates (user, token or creds)
        bool tls = false;
    };

    FabricState(std::unique_ptr<FabricLink> link, const Settings& settings)
        : m_link(std::move(link)),
          m_channel(*m_link, m_link->Me(), m_link->Epoch(), m_link->Settings().deadline),
          m_sessions(settings.aliasFirst, settings.aliasLast),
          m_settings(settings) {}

    FabricLink& Link() { return *m_link; }
    const FabricLink& Link() const { return *m_link; }
    const NodeId& Me() const { return m_link->Me(); }
    FabricChannel& Channel() { return m_channel; }
    const FabricChannel& Channel() const { return m_channel; }
    SessionTable& Sessions() { return m_sessions; }
    const SessionTable& Sessions() const { return m_sessions; }
    TokenRoutes& Tokens() { return m_tokens; }
    const Settings& Config() const { return m_settings; }
    void SetSessionIdle(std::chrono::milliseconds idle) { m_settings.sessionIdle = idle; }

    // Sessions not used for the idle time end (into `ended`), and token
    // routes older than it are forgotten.
    void Expire(Clock::time_point now, std::vector<SessionTable::Session>& ended);

private:
    std::unique_ptr<FabricLink> m_link;
    FabricChannel m_channel;
    SessionTable m_sessions;
    TokenRoutes m_tokens;
    Settings m_settings;
};

}  // namespace zq::fabric
