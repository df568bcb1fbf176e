#pragma once
#include <cstdint>
#include <string>

// Where the local proxy listens: always 127.0.0.1; the port comes from the
// machine-wide settings store and the client settings document it points to.
namespace zq {

constexpr uint16_t kDefaultProxyPort = 5100;
inline constexpr const char kSettingsKey[] = "SOFTWARE\\Korvel\\ZQ";

// The installation folder from the settings store; empty (and logged) on failure.
std::string ReadInstallDir();

// The proxy's port. Every failure (no settings store, a settings document
// that cannot be read or is no regular file, a number outside 1 to 65535,
// memory running out) is logged and falls back to 5100, as does a missing
// or empty value, silently: discovery never stops initialisation.
uint16_t ReadProxyPort() noexcept;

// Decimal text as the settings use it: optional blanks and sign, then digits
// up to the first other byte; no digits give 0. Numbers beyond a million
// count as a million: what matters is only whether it is a port.
int64_t DecimalPort(const std::string& text);

}  // namespace zq
