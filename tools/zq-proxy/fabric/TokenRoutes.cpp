#include "fabric/TokenRoutes.h"

namespace zq::fabric {

uint32_t TokenRoutes::AnswerTo(uint32_t command) {
    switch (command) {
        case CMD_MODULE_STATUS: return CMD_MODULE_STATUS_R;
        case CMD_UPDATE_CLIENT_INFO: return CMD_UPDATE_CLIENT_INFO_R;
        case CMD_SYNC_CONFIG: return CMD_SYNC_CONFIG_R;
        default: return 0;
    }
}

void TokenRoutes::Note(uint16_t local, const RemoteModule& remote, uint32_t answer, uint32_t token,
                       Clock::time_point now) {
    // Full: the oldest routes would be the first to go, but finding them
    // costs a scan; a table this full is forgetting anyway.
    if (m_routes.size() >= kMostRoutes) m_routes.clear();
    m_routes[{local, remote.module, answer, token}] = {remote, now};
}

std::optional<RemoteModule> TokenRoutes::Take(uint16_t local, uint16_t dst, uint32_t command, uint32_t token) {
    auto it = m_routes.find({local, dst, command, token});
    if (it == m_routes.end()) return std::nullopt;
    const RemoteModule remote = it->second.remote;
    m_routes.erase(it);
    return remote;
}

void TokenRoutes::Expire(Clock::time_point now, std::chrono::milliseconds age) {
    std::erase_if(m_routes, [&](const auto& entry) { return now - entry.second.at >= age; });
}

}  // namespace zq::fabric
