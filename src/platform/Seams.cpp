#include "platform/Seams.h"

#include <mutex>

namespace zq::platform {

namespace {
struct SeamPaths {
    std::mutex lock;
    std::string settingsStore = ZQ_DEFAULT_SETTINGS_STORE_PATH;
    std::string traceFile = ZQ_DEFAULT_TRACE_FILE_PATH;
    std::string logDirectory;
};

SeamPaths& Paths() {
    static SeamPaths paths;
    return paths;
}

std::string Get(std::string SeamPaths::*member) {
    SeamPaths& p = Paths();
    std::lock_guard<std::mutex> guard(p.lock);
    return p.*member;
}

void Set(std::string SeamPaths::*member, const std::string& value) {
    SeamPaths& p = Paths();
    std::lock_guard<std::mutex> guard(p.lock);
    p.*member = value;
}
}  // namespace

std::string SettingsStorePath() { return Get(&SeamPaths::settingsStore); }
void SetSettingsStorePath(const std::string& path) { Set(&SeamPaths::settingsStore, path); }
std::string TraceFilePath() { return Get(&SeamPaths::traceFile); }
void SetTraceFilePath(const std::string& path) { Set(&SeamPaths::traceFile, path); }
std::string LogDirectory() { return Get(&SeamPaths::logDirectory); }
void SetLogDirectory(const std::string& dir) { Set(&SeamPaths::logDirectory, dir); }

void ResetSeams() {
    SetSettingsStorePath(ZQ_DEFAULT_SETTINGS_STORE_PATH);
    SetTraceFilePath(ZQ_DEFAULT_TRACE_FILE_PATH);
    SetLogDirectory("");
}

}  // namespace zq::platform
