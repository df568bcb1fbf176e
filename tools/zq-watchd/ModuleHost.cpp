/*
 * Registers zq-watchd with the library and routes each packet it receives to the ReportIntake
 * given to the constructor. The intake pointer sits in an atomic global because OnPacket is a
 * plain callback that runs on the library's link thread.
 */
#include "ModuleHost.h"

#include <atomic>

#include "WallClock.h"
#include "WatchLog.h"
#include "zq_cmder_helper.h"

namespace zq::watchd {

namespace {

// The callback is a plain function: what it reaches lives here.
std::atomic<ReportIntake*> g_intake{nullptr};

// On the library's link thread.
int32_t OnPacket(uint32_t source, const uint8_t* payload, uint32_t length) {
    // The acquire load pairs with the release store in the constructor, so the callback sees a
    // fully built intake. After the destructor stores null, later packets are dropped. A null
    // payload is read as empty whatever the length says.
    if (ReportIntake* intake = g_intake.load(std::memory_order_acquire))
        intake->Take(source, std::string_view(reinterpret_cast<const char*>(payload), payload != nullptr ? length : 0),
                     WallClockMs());
    return 0;
}

class LibraryLog final : public CLogClient {
public:
    int SendFrameStr(int /*frameKind*/, int /*level*/, const char* text) override {
        // Null texts are skipped; every other line goes through LogLine with a "library:" prefix.
        if (text != nullptr) LogLine("library: %s", text);
        return 0;
    }
};
LibraryLog g_libraryLog;

bool g_started = false;

}  // namespace

ModuleHost::ModuleHost(ReportIntake& intake) { g_intake.store(&intake, std::memory_order_release); }

ModuleHost::~ModuleHost() {
    // END_ZQ_CMDER is called only if Start succeeded.
    if (g_started) END_ZQ_CMDER();
    g_started = false;
    g_intake.store(nullptr, std::memory_order_release);
}

int32_t ModuleHost::Start() {
    const int32_t r = INIT_ZQ_CMDER(kModule, &g_libraryLog, &OnPacket);
    // g_started is set only on ZQ_OK.
    g_started = r == ZQ_OK;
    return r;
}

}  // namespace zq::watchd
