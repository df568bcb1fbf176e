#include "link/ProxyEndpoint.h"

#include <new>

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

uint16_t DecimalPort(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Wrapping arithmetic keeps the low bits of any long number exact.
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    if (negative) value = 0u - value;
    return static_cast<uint16_t>(value);
}

uint16_t ReadProxyPort() {
    const std::string path = ReadInstallDir() + "/config/client_sys_set.kvd";
    XmlDocument settings;
    const int loaded = settings.Load(path);
    // Out of memory is not an unreadable file: falling back to the default
    // port would leave the link knocking at the wrong door.
    if (settings.LoadRanOutOfMemory()) throw std::bad_alloc();
    if (loaded != 0) {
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
    const uint16_t port = DecimalPort(text);
    return port == 0 ? kDefaultProxyPort : port;
}

}  // namespace zq
