#pragma once
#include <cstdint>
#include <string>

#include "zq_cmder_helper.h"

// The log facility: frames to the host's log client, catalogue messages,
// system error texts and the two small log files beside the executable.
namespace zq {

constexpr int kLogProgress = 0;   // a step of the link went well
constexpr int kLogSysFailure = 1; // a socket call failed; carries the system's text
constexpr int kLogCreateFailure = 2;
constexpr int kLogWarning = 3;

// Longest message of a frame or a file line; longer ones are cut.
constexpr size_t kLogMessageMax = 2047;

// The host's log client (may be null). Kept process-wide, never owned.
void SetLogClient(CLogClient* client);
CLogClient* GetLogClient();

// Level of the latest LogFrame call, 0 before the first.
int32_t LastLogLevel();

// Formats a message, records its level and hands it to the log client.
// Formats are always constants of the library; outside text goes through "%s".
void LogFrame(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A catalogue message (200 to 207) in the process's language, formatted.
std::string FormatIDtoStr(uint32_t id, ...);

// The system's text for an error number.
std::string SysErrorText(int code);

// Appends one line (message and CR LF) to a file of the log folder; a file
// that has reached 102400 bytes is emptied first.
void FileLog(const char* fileName, const char* format, ...) __attribute__((format(printf, 2, 3)));

// FileLog to "zq_file_log".
void FileLogDefault(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Folder of the executable, ending with '/'; empty when unknown.
std::string GetModuleDir();

}  // namespace zq
