#include "link/ProxyEndpoint.h"

#include <algorithm>

#include "link/LinkMessages.h"
#include "log/Log.h"
#include "platform/Seams.h"
#include "platform/SettingsStore.h"
#include "xml/XmlDocument.h"

namespace zq {

std::string ReadInstallDir() {
    std::string dir;
    switch (platform::ReadSettingsValue(platform::SettingsStorePath(), kSettingsKey, "path", dir)) {
        case platform::SettingsStatus::Ok:
            return dir;
        case platform::SettingsStatus::KeyMissing:
            LogFrame(kLogWarning, msg::kOpenKeyFailed, kSettingsKey);
            return {};
        case platform::SettingsStatus::ValueMissing:
            LogFrame(kLogWarning, msg::kReadKeyFailed, kSettingsKey);
            return {};
    }
    return {};
}

int64_t DecimalPort(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Past a million it can only be out of range; stop counting there.
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), 1000000);
    return negative ? -value : value;
}

namespace {
uint16_t PortFromSettings() {
    const std::string path = ReadInstallDir() + "/config/client_sys_set.kvd";
    XmlDocument settings;
    if (settings.Load(path) != 0) {
        LogFrame(kLogWarning, "%s", msg::kLoadSettingsFailed);
        return kDefaultProxyPort;
    }
    XmlElement* proxy = settings.FindNode("filecontent/proxy", 0, nullptr);
    if (proxy == nullptr) {
        LogFrame(kLogWarning, "%s", msg::kProxyNodeMissing);
        return kDefaultProxyPort;
    }
    std::string text;
    settings.GetAttr(proxy, "module_auth_port", text);
    const int64_t port = DecimalPort(text);
    if (port == 0) return kDefaultProxyPort;
    // Cut to 16 bits, 70000 would be some other program's port 4464.
    if (port < 1 || port > 65535) {
        LogFrame(kLogWarning, msg::kPortOutOfRange, text.c_str());
        return kDefaultProxyPort;
    }
    return static_cast<uint16_t>(port);
}
}  // namespace

uint16_t ReadProxyPort() noexcept {
    try {
        return PortFromSettings();
    } catch (...) {
        // Memory ran out while the settings were read: they could not be
        // read, like any other failure here, and the library still starts.
        LogFrame(kLogWarning, "%s", msg::kLoadSettingsFailed);
        return kDefaultProxyPort;
    }
}

}  // namespace zq
