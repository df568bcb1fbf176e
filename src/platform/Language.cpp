#include "platform/Language.h"

#include <atomic>
#include <clocale>
#include <cstring>

namespace zq::platform {

namespace {
// -1 follows the locale, otherwise a forced Language value.
std::atomic<int> g_forced{-1};
}

Language CatalogueLanguage() {
    const int forced = g_forced.load();
    if (forced >= 0) return static_cast<Language>(forced);
    // Only queries the locale the host has set; the library never sets it.
    const char* name = std::setlocale(LC_MESSAGES, nullptr);
    return (name != nullptr && std::strncmp(name, "zh", 2) == 0) ? Language::Chinese : Language::English;
}

void ForceCatalogueLanguage(Language language) { g_forced.store(static_cast<int>(language)); }
void UnforceCatalogueLanguage() { g_forced.store(-1); }

}  // namespace zq::platform
