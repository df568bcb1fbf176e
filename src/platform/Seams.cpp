#include "platform/Seams.h"

#include <cstdlib>
#include <mutex>
#include <optional>

namespace zq::platform {

namespace {
constexpr const char* kSettingsVariable = "ZQ_SETTINGS";

struct SeamPaths {
    std::mutex lock;
    std::optional<std::string> settingsStore;  // set by code; wins over the environment
    std::string traceFile = ZQ_DEFAULT_TRACE_FILE_PATH;
    std::string logDirectory = ZQ_DEFAULT_LOG_DIRECTORY;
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

std::string SettingsStorePath() {
    {
        SeamPaths& p = Paths();
        std::lock_guard<std::mutex> guard(p.lock);
        if (p.settingsStore) return *p.settingsStore;
    }
    // Read at each discovery, so a host that sets it before INIT_ZQ_CMDER is
    // heard. Not in a host with raised privileges (setuid, file
    // capabilities): its caller must not choose what such a process reads.
    const char* fromEnvironment = secure_getenv(kSettingsVariable);
    if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') return fromEnvironment;
    return ZQ_DEFAULT_SETTINGS_STORE_PATH;
}

void SetSettingsStorePath(const std::string& path) {
    SeamPaths& p = Paths();
    std::lock_guard<std::mutex> guard(p.lock);
    p.settingsStore = path;
}

std::string TraceFilePath() { return Get(&SeamPaths::traceFile); }
void SetTraceFilePath(const std::string& path) { Set(&SeamPaths::traceFile, path); }
std::string LogDirectory() { return Get(&SeamPaths::logDirectory); }
void SetLogDirectory(const std::string& dir) { Set(&SeamPaths::logDirectory, dir); }

void ResetSeams() {
    {
        SeamPaths& p = Paths();
        std::lock_guard<std::mutex> guard(p.lock);
        p.settingsStore.reset();
    }
    SetTraceFilePath(ZQ_DEFAULT_TRACE_FILE_PATH);
    SetLogDirectory(ZQ_DEFAULT_LOG_DIRECTORY);
}

}  // namespace zq::platform
