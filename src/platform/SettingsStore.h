#pragma once
#include <string>

namespace zq::platform {

enum class SettingsStatus { Ok, KeyMissing, ValueMissing };

// Reads one value of the machine-wide settings store: an INI file whose
// section names the key (for example [SOFTWARE\Korvel\ZQ]) and whose
// name=value lines hold the values. Section and value names match exactly;
// blanks around names and values are dropped. A value longer than 259 bytes
// is cut there, as the store's readers expect at most 260 bytes with the end.
SettingsStatus ReadSettingsValue(const std::string& storePath, const std::string& key,
                                 const std::string& name, std::string& value);

}  // namespace zq::platform
