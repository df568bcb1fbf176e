#include "platform/SettingsStore.h"

#include <fstream>

namespace zq::platform {

namespace {
std::string Trim(const std::string& s) {
    const char* blanks = " \t\r\n";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}
}  // namespace

SettingsStatus ReadSettingsValue(const std::string& storePath, const std::string& key,
                                 const std::string& name, std::string& value) {
    value.clear();
    std::ifstream in(storePath);
    if (!in) return SettingsStatus::KeyMissing;
    // A line that cannot be held (no memory) must not read as a missing key:
    // the stream hands the failure on instead of only ending the loop.
    in.exceptions(std::ios::badbit);

    bool keyFound = false;
    bool inKey = false;
    std::string line;
    try {
        while (std::getline(in, line)) {
            const std::string t = Trim(line);
            if (t.empty() || t[0] == ';' || t[0] == '#') continue;
            if (t.front() == '[') {
                inKey = t.size() >= 2 && t.back() == ']' && t.substr(1, t.size() - 2) == key;
                keyFound = keyFound || inKey;
                continue;
            }
            if (!inKey) continue;
            const auto eq = t.find('=');
            if (eq == std::string::npos || Trim(t.substr(0, eq)) != name) continue;
            value = Trim(t.substr(eq + 1));
            if (value.size() > 259) value.resize(259);
            return SettingsStatus::Ok;
        }
    } catch (const std::ios_base::failure&) {
        // A read error (the path is a folder, EIO) ends the file as before.
    }
    return keyFound ? SettingsStatus::ValueMissing : SettingsStatus::KeyMissing;
}

}  // namespace zq::platform
