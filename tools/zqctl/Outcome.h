#pragma once
#include <cstdint>
#include <string>

// How zqctl ends: exit status and the one line on stderr.
namespace zqctl {

constexpr int kExitOk = 0;
// A failed library call exits with its result code (1 to 37).
constexpr int kExitUsage = 64;     // bad command line or input
constexpr int kExitInternal = 70;  // zqctl itself could not work (temp files)

// "zqctl: <what>: <the library's text for code> (result <code>)"; returns the
// exit status for it.
int LibraryFailure(int32_t code, const std::string& what);

// "zqctl: <message>" and a hint where the usage is; returns kExitUsage.
int UsageFailure(const std::string& message, const std::string& commandPath);

}  // namespace zqctl
