/*
 * Formats log messages and routes them to their outputs. LogFrame formats into a fixed buffer,
 * records the level for LastLogLevel and hands the text to the process-wide client pointer.
 * FormatIDtoStr looks up catalogue text in the current catalogue language and formats it into a
 * string sized to fit. The file logs append one CR LF line to a file in the log directory, or in
 * the executable's folder when none is set, emptying the file once it has reached 102400 bytes.
 * The client pointer and the last level are atomics, so any thread may log or swap the client.
 */
#include "log/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "platform/Files.h"
#include "platform/Language.h"
#include "platform/Process.h"
#include "platform/Seams.h"
#include "platform/SystemError.h"
#include "resources/MessageCatalogue.h"

namespace zq {

namespace {
std::atomic<CLogClient*> g_logClient{nullptr};
std::atomic<int32_t> g_lastLevel{0};

constexpr int64_t kFileLogLimit = 102400;

// A message formatted in a fixed buffer of 2048 bytes: vsnprintf never writes
// past it, so longer messages are cut at 2047 bytes.
struct MessageBuffer {
    char text[kLogMessageMax + 1] = {};
    void Format(const char* format, va_list args) { std::vsnprintf(text, sizeof text, format, args); }
};

// The length is measured on a copy of the argument list, because that first vsnprintf uses the
// list up. The text is then formatted into n + 1 bytes and the terminator is dropped. A format
// error or an empty result gives an empty string.
std::string VFormat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

// An empty log directory falls back to GetModuleDir, which is itself empty when the executable
// path has no slash, leaving the bare file name. Whether to empty the file is decided from its
// size before the append; a missing file reads as -1 and so counts as under the limit.
void VFileLog(const char* fileName, const char* format, va_list args) {
    MessageBuffer msg;
    msg.Format(format, args);
    std::string dir = platform::LogDirectory();
    if (dir.empty()) {
        dir = GetModuleDir();
    } else if (dir.back() != '/') {
        dir += '/';
    }
    const std::string path = dir + fileName;
    const bool reset = platform::FileSize(path) >= kFileLogLimit;
    std::string line(msg.text);
    line += "\r\n";
    platform::AppendToFile(path, line, reset);
}
}  // namespace

void SetLogClient(CLogClient* client) { g_logClient.store(client); }
CLogClient* GetLogClient() { return g_logClient.load(); }

int32_t LastLogLevel() { return g_lastLevel.load(std::memory_order_relaxed); }

// The log client is the host's object, perhaps from code built without type
// information (a C host's comes from zq_log_client): the sanitizer's dynamic
// type check cannot judge it, so this call is left out of it.
__attribute__((no_sanitize("vptr"))) void LogFrame(int level, const char* format, ...) {
    MessageBuffer msg;
    va_list args;
    va_start(args, format);
    msg.Format(format, args);
    va_end(args);
    // The level is stored even when no client is set, so a module-status answer still reports it.
    g_lastLevel.store(level, std::memory_order_relaxed);
    if (CLogClient* client = g_logClient.load()) client->SendFrameStr(62, level, msg.text);
}

// When the catalogue has no text for the id, a fixed fallback naming the id is returned and the
// extra arguments are not read.
std::string FormatIDtoStr(uint32_t id, ...) {
    const char* text = CatalogueText(id, platform::CatalogueLanguage());
    if (text == nullptr) {
        char fallback[96];
        std::snprintf(fallback, sizeof fallback, "FormatIDtoStr can not LoadString by resource ID:%u!", id);
        return fallback;
    }
    va_list args;
    va_start(args, id);
    std::string out = VFormat(text, args);
    va_end(args);
    return out;
}

std::string SysErrorText(int code) { return platform::SystemErrorText(code); }

void FileLog(const char* fileName, const char* format, ...) {
    va_list args;
    va_start(args, format);
    VFileLog(fileName, format, args);
    va_end(args);
}

void FileLogDefault(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VFileLog("zq_file_log", format, args);
    va_end(args);
}

// The path is cut after its last '/', so "/opt/app/bin/tool" gives "/opt/app/bin/".
std::string GetModuleDir() {
    const std::string exe = platform::ExecutablePath();
    const auto slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

}  // namespace zq
