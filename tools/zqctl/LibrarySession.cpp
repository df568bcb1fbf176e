#include "LibrarySession.h"

#include <optional>

#include "PrivateSettings.h"
#include "platform/Seams.h"

namespace zqctl {

LibrarySession::LibrarySession(const GlobalOptions& options) : m_options(options) {
    if (options.verbose) m_logClient = std::make_unique<StderrLogClient>();
}

LibrarySession::~LibrarySession() {
    if (m_started) END_ZQ_CMDER();
}

int32_t LibrarySession::Start(CmdCallback callback) {
    // The library reads the port once, while INIT_ZQ_CMDER sets up the link,
    // so a private settings store is needed only until then.
    std::optional<PrivateSettings> privateSettings;
    if (m_options.port) {
        privateSettings.emplace(*m_options.port);
        zq::platform::SetSettingsStorePath(privateSettings->StorePath().string());
    } else if (!m_options.settings.empty()) {
        zq::platform::SetSettingsStorePath(m_options.settings);
    }
    const int32_t result = INIT_ZQ_CMDER(m_options.module, m_logClient.get(), callback);
    m_started = result == ZQ_OK;
    return result;
}

}  // namespace zqctl
