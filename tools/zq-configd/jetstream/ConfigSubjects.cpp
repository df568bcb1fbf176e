/*
 * Parses version subjects back into module numbers and checks that host names are single subject
 * tokens.
 */
#include "jetstream/ConfigSubjects.h"

#include <cctype>
#include <charconv>

namespace zq::configd {

std::optional<uint16_t> ConfigSubjects::ModuleOf(std::string_view subject) const {
    const std::string prefix = m_base + "version.";
    if (!subject.starts_with(prefix)) return std::nullopt;
    const std::string_view digits = subject.substr(prefix.size());
    // Accepts 1 to 5 digits with no leading zero, so each module has one spelling: "7" parses,
    // while "07" and "" do not. "70000" passes this check but fails the 0xFFFF check below.
    if (digits.empty() || digits.size() > 5 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || value > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(value);
}

bool ConfigSubjects::ValidHost(std::string_view host) {
    if (host.empty() || host.size() > 64) return false;
    for (const char c : host)
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-' && c != '_') return false;
    return true;
}

}  // namespace zq::configd
