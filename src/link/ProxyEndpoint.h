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
// that cannot be read or is no regular file, memory running out) is logged
// and falls back to 5100: discovery never stops initialisation.
uint16_t ReadProxyPort() noexcept;

// Decimal text as the settings use it: optional blanks and sign, then digits
// up to the first other byte; low 16 bits kept; no digits give 0.
uint16_t DecimalPort(const std::string& text);

}  // namespace zq
