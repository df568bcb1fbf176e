#include "ModuleNotifier.h"

#include <algorithm>
#include <cstring>

#include "wire/LittleEndian.h"
#include "zq_cmder_helper.h"

namespace zq::configd {

namespace {
constexpr uint32_t kQueryMs = 1000;
// Offsets in the proxy-link record (its payload offsets): all registered
// modules, then the listed ones, the 256 lowest ids.
constexpr size_t kRegisteredAll = 20;
constexpr size_t kListedCount = 52;
constexpr size_t kListed = 56;
}  // namespace

bool ModuleNotifier::IsRegistered(uint16_t module) {
    ZQLinkInfo info{};
    info.size = sizeof info;
    if (GET_PROXY_LINK_INFO(&info, kQueryMs) == ZQ_OK) {
        // Record offset k is info.data[k - 4].
        uint8_t record[sizeof info] = {};
        std::memcpy(record + 4, info.data, sizeof info.data);
        const uint32_t all = wire::GetU32(record + kRegisteredAll);
        const uint16_t listed = std::min<uint16_t>(wire::GetU16(record + kListedCount), 256);
        uint16_t last = 0;
        for (uint16_t i = 0; i < listed; ++i) {
            const uint16_t id = wire::GetU16(record + kListed + 2 * i);
            if (id == module) return true;
            last = id;
        }
        if (all <= listed || (listed > 0 && module < last)) return false;
    }
    // Past the list, or a proxy that does not fill it: ask the module; only
    // the proxy's report says it is not there.
    int32_t status = 0;
    return GET_MODULE_STATUS(module, &status, kQueryMs) != ZQ_ERR_DST_MOUDLE_UNREACHABLE;
}

bool ModuleNotifier::Notify(uint16_t module, const std::string& text, const std::vector<std::string>& names,
                            std::string& error) {
    if (names.empty() || !IsRegistered(module)) return true;
    for (size_t start = 0; start < names.size(); start += kNamesPerNotice) {
        const size_t n = std::min(kNamesPerNotice, names.size() - start);
        std::vector<ZQFileEntry> entries(n);
        for (size_t i = 0; i < n; ++i) {
            const std::string& name = names[start + i];
            std::memcpy(entries[i].name, name.data(), std::min(name.size(), sizeof entries[i].name - 1));
        }
        const int32_t r = SEND_FILES_CHANGED_NOTIFY(module, text.c_str(), entries.data(), static_cast<int32_t>(n));
        if (r != ZQ_OK) {
            error = std::string("files-changed notice to module ") + std::to_string(module) + ": " + GET_ERRSTR(r);
            return false;
        }
    }
    return true;
}

}  // namespace zq::configd
