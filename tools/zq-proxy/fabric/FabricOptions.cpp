/*
 * Reads the values zq-proxy and zq-device share: durations, the fabric deadline, cluster URLs and
 * node addresses. Each Check function returns a one-line message naming the option, and writes its
 * output only when the text passes, so a refused option leaves the caller's value untouched.
 * ParseDuration feeds CheckFabricDeadline. ValidFabricUrl, built on AllDigits and ValidHost,
 * judges each item CheckFabricUrls splits off.
 */
#include "fabric/FabricOptions.h"

#include <charconv>
#include <cctype>

#include "TextTrim.h"
#include "link/Address.h"
#include "link/CmdHead.h"

namespace zq::fabric {
namespace {

using Ms = std::chrono::milliseconds;

// An empty string is not all digits, so a URL ending in a bare colon has no port.
bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
    return true;
}

// A name, an IPv4 address or a bracketed IPv6 one; a colon outside brackets
// would make the port ambiguous.
bool ValidHost(const std::string& host) {
    if (host.empty()) return false;
    for (const char c : host)
        if (std::isspace(static_cast<unsigned char>(c)) != 0 || c == '/') return false;
    // The bracketed form needs at least one character between the brackets, so "[]" is refused.
    // Nothing inside the brackets is checked.
    if (host.front() == '[') return host.size() > 2 && host.back() == ']';
    return host.find_first_of(":[]") == std::string::npos;
}

}  // namespace

bool ParseDuration(const std::string& text, Ms& value) {
    uint64_t n = 0;
    // from_chars into an unsigned type takes no sign, so "-5s" fails here. The cap of 86400000
    // before scaling keeps n × 60000 within range.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end == text.data() || n > 86400000) return false;
    // The unit must follow the digits directly: "10 s" leaves " s" and is refused.
    const std::string unit(end, text.data() + text.size());
    if (unit == "ms")
        value = Ms(n);
    else if (unit.empty() || unit == "s")
        value = Ms(n * 1000);
    else if (unit == "m")
        value = Ms(n * 60000);
    else
        return false;
    // Zero in any unit is refused.
    return value.count() > 0;
}

std::string CheckFabricDeadline(const std::string& text, Ms& deadline) {
    Ms value{};
    if (!ParseDuration(text, value))
        return "--fabric-deadline: \"" + text + "\" is not a duration (a positive number with ms, s or m, e.g. 500ms)";
    if (value < kMinDeadline || value > kMaxDeadline)
        return "--fabric-deadline: \"" + text + "\" is not between 100ms and 60s";
    deadline = value;
    return {};
}

bool ValidFabricUrl(const std::string& url) {
    std::string rest;
    if (url.starts_with("nats://"))
        rest = url.substr(7);
    else if (url.starts_with("tls://"))
        rest = url.substr(6);
    else
        return false;
    // Splitting at the last colon lets "[::1]:4222" give host "[::1]" and port 4222.
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos) return false;
    const std::string port = rest.substr(colon + 1);
    unsigned value = 0;
    // Digits only: from_chars alone would take "42x" as 42.
    if (!AllDigits(port) || port.size() > 5) return false;
    std::from_chars(port.data(), port.data() + port.size(), value);
    return value >= 1 && value <= 65535 && ValidHost(rest.substr(0, colon));
}

std::string CheckFabricUrls(const std::string& text, std::vector<std::string>& urls) {
    std::vector<std::string> items;
    bool blankItem = false;
    bool allBlank = true;
    // Every comma starts a new item, so "a,,b" or a trailing comma yields a blank item, and "" or
    // " , " is all blank and gets the first message.
    for (size_t begin = 0;;) {
        const size_t comma = text.find(',', begin);
        items.push_back(proxy::Trim(text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin)));
        blankItem = blankItem || items.back().empty();
        allBlank = allBlank && items.back().empty();
        if (comma == std::string::npos) break;
        begin = comma + 1;
    }
    if (allBlank)
        return "--fabric: empty; give nats://host:port or tls://host:port URLs, or leave the option out";
    if (blankItem) return "--fabric: \"" + text + "\" has an empty item between its commas";
    for (const std::string& item : items)
        if (!ValidFabricUrl(item)) return "--fabric: \"" + item + "\" is not a nats:// or tls:// URL with a port";
    // Written only once every item is valid.
    urls = std::move(items);
    return {};
}

// ParseAddress takes a number or a dotted quad. The two reserved values are refused with their own
// messages.
std::string CheckAddress(const std::string& text, uint32_t& address) {
    uint32_t value = 0;
    if (!ParseAddress(text, value))
        return "--address: \"" + text + "\" is not an address (a number, or a dotted quad like 10.0.0.2)";
    if (value == 0) return "--address: 0 is reserved (it addresses control devices); choose another";
    if (value == kAddressNone) return "--address: 255.255.255.255 is reserved (it means \"this host\"); choose another";
    address = value;
    return {};
}

}  // namespace zq::fabric
