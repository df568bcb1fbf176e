#include "api/Library.h"

#include <atomic>
#include <memory>
#include <new>

#include "api/ClockThread.h"
#include "command/ZQCmder.h"
#include "log/Log.h"

namespace zq {

namespace {
struct LibraryState {
    ExportLock exportLocks[EXPORT_FAMILY_COUNT];
    std::atomic<ZQCmder*> instance{nullptr};
    // Set at load: an END before any INIT still runs the clock shutdown once.
    bool clockRunning = true;
    ClockThread clock;
};

LibraryState& State() {
    static LibraryState state;
    return state;
}

void DestroyInstance(std::unique_ptr<ZQCmder> cmder) {
    cmder->Stop();
    cmder->Release();
}
}  // namespace

ExportLock& ExportLockOf(ExportFamily family) { return State().exportLocks[family]; }

ZQCmder* Instance() { return State().instance.load(std::memory_order_acquire); }

int32_t InitLibrary(uint16_t moduleId, CLogClient* logClient, CmdCallback callback) {
    LibraryState& s = State();
    if (s.instance.load() != nullptr) return ZQ_ALREADY_INIT;

    SetLogClient(logClient);

    std::unique_ptr<ZQCmder> cmder;
    try {
        cmder = std::make_unique<ZQCmder>();
    } catch (const std::bad_alloc&) {
        return ZQ_ERR_NOT_ENOUGH_HEAP_MEM;
    }

    cmder->SetCallback(callback);
    if (!cmder->InitLink(moduleId)) {
        DestroyInstance(std::move(cmder));
        return ZQ_INIT_FAILURE;
    }

    s.clockRunning = true;
    // Without the clock no timer of the link would ever fire: the library
    // would look started and never connect.
    if (!s.clock.Start() || !cmder->Start()) {
        // The clock keeps running until END_ZQ_CMDER, as after any start.
        DestroyInstance(std::move(cmder));
        return ZQ_START_FAILURE;
    }
    s.instance.store(cmder.release(), std::memory_order_release);
    return ZQ_OK;
}

int32_t EndLibrary() {
    LibraryState& s = State();
    if (!s.clockRunning) return ZQ_OK;
    s.clockRunning = false;
    if (ZQCmder* raw = s.instance.exchange(nullptr)) DestroyInstance(std::unique_ptr<ZQCmder>(raw));
    s.clock.Stop();
    return ZQ_OK;
}

}  // namespace zq
