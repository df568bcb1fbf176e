#pragma once
#include <cstdint>
#include <string>

#include "zq_cmder_helper.h"

// How zqctl ends: exit status and the one line on stderr.
namespace zqctl {

constexpr int kExitOk = 0;
// A failed library call exits with its result code (1 to 37). Three of them
// zqctl also gives for failures it finds itself, so one number means one thing:
constexpr int kExitNoProxy = ZQ_PROXY_UNLINK;                      // 3: no proxy, or the link was lost
// 20: the receiver is not there: not registered here (nothing was sent), or
// the proxy reported the packet undeliverable (call, send to another host)
constexpr int kExitUnreachable = ZQ_ERR_DST_MOUDLE_UNREACHABLE;
constexpr int kExitTimeout = ZQ_ERR_TIMEOUT;                       // 27: no answer in time
constexpr int kExitUsage = 64;     // bad command line or input; nothing was sent
constexpr int kExitInternal = 70;  // zqctl itself could not work (temp files)
constexpr int kExitRefused = 77;   // the proxy refused the module id

// The library's text for a result code, "Unknown" for a code it has none
// for. Unlike GET_ERRSTR it notes nothing in the library's log file: zqctl
// only reads, and a lookup is no event.
const char* ResultName(int32_t code);

// "zqctl: <message>"; returns `status`.
int Fail(int status, const std::string& message);

// "zqctl: <what>: <the library's text for code> (result <code>)<hint>";
// returns the exit status for it.
int LibraryFailure(int32_t code, const std::string& what, const std::string& hint = "");

// "zqctl: <message> (see '<commandPath> --help')"; returns kExitUsage.
int UsageFailure(const std::string& message, const std::string& commandPath);

}  // namespace zqctl
