#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zq::configd {

// Tells a local module which of its files changed, through the library's
// SEND_FILES_CHANGED_NOTIFY: at most 30 names per notice (a longer notice
// would not fit one packet), as many notices as needed. Only a module the
// proxy has registered is told.
class ModuleNotifier {
public:
    static constexpr size_t kNamesPerNotice = 30;

    // True when every notice went out, or the module is not registered.
    bool Notify(uint16_t module, const std::string& text, const std::vector<std::string>& names, std::string& error);

private:
    bool IsRegistered(uint16_t module);
};

}  // namespace zq::configd
