// The fifteen exported functions. Each runs its entry checks in order (not
// initialised, then a missing or wrong-sized output) before it takes its
// family's lock; the work itself is the command service's. Every one runs
// inside Guarded, so no exception reaches the host.
#include <mutex>
#include <type_traits>

#include "api/ExportGuard.h"
#include "api/Library.h"
#include "api/ResultText.h"
#include "command/ZQCmder.h"
#include "zq_cmder_helper.h"

using zq::ExportFamily;
using zq::ExportLock;
using zq::ExportLockOf;
using zq::Guarded;
using zq::Instance;
using zq::ZQCmder;

namespace {
// A caller's output: a record must carry its own size in its size word; a
// plain value only has to be there.
template <typename Output>
bool OutputValid(const Output* output) {
    if constexpr (std::is_class_v<Output>) {
        return output != nullptr && output->size == sizeof(Output);
    } else {
        return output != nullptr;
    }
}

const uint8_t* Bytes(const void* data) { return static_cast<const uint8_t*>(data); }

// An export that holds its family's lock for the whole of its work.
template <typename Work>
int32_t Locked(ExportFamily family, Work&& work) {
    return Guarded([&]() -> int32_t {
        ZQCmder* cmder = Instance();
        if (cmder == nullptr) return ZQ_NOT_INIT;
        std::lock_guard<ExportLock> guard(ExportLockOf(family));
        return work(*cmder);
    });
}

// An export whose output is checked before the lock is taken, and whose
// time-out bounds the wait for the lock as well: the five queries, and the
// sync with its count. The work gets what is left of the time-out. A caller
// whose time runs out before it has the lock asks nothing: it ends as a
// query whose time ran out before it could ask (27 and the family's newest
// answer, or the link-down result while the link is down).
template <typename Output, typename Work>
int32_t Query(ExportFamily family, Output* output, uint32_t timeoutMs, Work&& work) {
    return Guarded([&]() -> int32_t {
        ZQCmder* cmder = Instance();
        if (cmder == nullptr) return ZQ_NOT_INIT;
        if (!OutputValid(output)) return ZQ_ERR_STUCT_SIZE_NOMATCH;
        ExportLock& lock = ExportLockOf(family);
        uint32_t remainingMs = 0;
        if (!lock.TryLockWithin(timeoutMs, remainingMs)) return work(*cmder, *output, 0, false);
        std::lock_guard<ExportLock> guard(lock, std::adopt_lock);
        return work(*cmder, *output, remainingMs, true);
    });
}

// Fire-and-forget: 0 once initialised, whatever became of the packet.
template <typename Work>
int32_t Send(Work&& work) {
    return Guarded([&]() -> int32_t {
        ZQCmder* cmder = Instance();
        if (cmder == nullptr) return ZQ_NOT_INIT;
        work(*cmder);
        return ZQ_OK;
    });
}
}  // namespace

extern "C" {

ZQ_API int32_t INIT_ZQ_CMDER(uint16_t moduleId, CLogClient* logClient, CmdCallback callback) {
    return Guarded<int32_t>(ZQ_ERR_NOT_ENOUGH_HEAP_MEM, ZQ_INIT_FAILURE,
                            [&] { return zq::InitLibrary(moduleId, logClient, callback); });
}

// 0 in every case, as its callers expect.
ZQ_API int32_t END_ZQ_CMDER(void) { return Guarded<int32_t>(ZQ_OK, ZQ_OK, [] { return zq::EndLibrary(); }); }

// A known code's text needs no memory; an unknown one is "Unknown" even when
// noting it in the log failed.
ZQ_API const char* GET_ERRSTR(int32_t code) {
    return Guarded<const char*>("Unknown", "Unknown", [&] { return zq::ResultText(code); });
}

ZQ_API int32_t SEND_CMD_TO_LOCALMODULE(uint16_t dstModule, uint32_t command, int32_t length, const void* data) {
    return Send([&](ZQCmder& c) { c.SendToModule(dstModule, command, length, Bytes(data), 0); });
}

ZQ_API int32_t SEND_CMD_TO_CONTROLDEVICE(uint32_t deviceAddress, uint16_t dstModule, uint32_t command, int32_t length,
                                         const void* data) {
    return Send([&](ZQCmder& c) { c.SendToDevice(deviceAddress, dstModule, command, length, Bytes(data), 0); });
}

ZQ_API int32_t SEND_CMD_TO_PROXY(uint32_t proxyAddress, uint16_t dstModule, uint32_t command, int32_t length,
                                 const void* data) {
    return Send([&](ZQCmder& c) { c.SendToProxy(proxyAddress, dstModule, command, length, Bytes(data), 0); });
}

ZQ_API int32_t SYN_MODULE_CONFIG(uint32_t value1, uint32_t value2, uint32_t count, const uint16_t* moduleIds,
                                 uint16_t* outCount, ZQSyncResult** outResults, uint32_t timeoutMs) {
    return Query(zq::RecordOf(zq::SLOT_SYNC).family, outCount, timeoutMs,
                 [&](ZQCmder& c, uint16_t& n, uint32_t left, bool ask) {
                     return c.SynModuleConfig(value1, value2, count, moduleIds, n, outResults, left, ask);
                 });
}

ZQ_API int32_t SYN_ALL_CONFIG(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    return Locked(zq::EXPORT_SYNC, [](ZQCmder&) { return ZQ_API_NOT_SUPPORT; });
}

ZQ_API int32_t SEND_FILES_CHANGED_NOTIFY(int32_t dstModule, const char* text, const ZQFileEntry* files, int32_t count) {
    return Locked(zq::EXPORT_FILES_CHANGED,
                  [&](ZQCmder& c) { return c.SendFilesChangedNotify(dstModule, text, files, count); });
}

ZQ_API int32_t REPORT_REALWATCH_INFO(int32_t moduleId, int32_t count, const ZQWatchRecord* records) {
    return Locked(zq::EXPORT_REALWATCH, [&](ZQCmder& c) { return c.ReportRealWatchInfo(moduleId, count, records); });
}

ZQ_API int32_t GET_MODULE_STATUS(uint16_t moduleId, int32_t* status, uint32_t timeoutMs) {
    return Query(zq::RecordOf(zq::SLOT_MODULE_STATUS).family, status, timeoutMs,
                 [&](ZQCmder& c, int32_t& s, uint32_t left, bool ask) {
                     return c.GetModuleStatus(moduleId, s, left, ask);
                 });
}

ZQ_API int32_t GET_UPDATE_CLIENT_INFO(ZQUpdateClientInfo* record, uint32_t timeoutMs) {
    return Query(zq::RecordOf(zq::SLOT_UPDATE_CLIENT).family, record, timeoutMs,
                 [&](ZQCmder& c, ZQUpdateClientInfo& r, uint32_t left, bool ask) {
                     return c.GetUpdateClientInfo(r, left, ask);
                 });
}

ZQ_API int32_t GET_PROXY_CLIENT_INFO(ZQProxyClientInfo* record, uint32_t timeoutMs) {
    return Query(zq::RecordOf(zq::SLOT_PROXY_CLIENT).family, record, timeoutMs,
                 [&](ZQCmder& c, ZQProxyClientInfo& r, uint32_t left, bool ask) {
                     return c.GetProxyClientInfo(r, left, ask);
                 });
}

ZQ_API int32_t GET_PROXY_LINK_INFO(ZQLinkInfo* record, uint32_t timeoutMs) {
    return Query(zq::RecordOf(zq::SLOT_PROXY_LINK).family, record, timeoutMs,
                 [&](ZQCmder& c, ZQLinkInfo& r, uint32_t left, bool ask) { return c.GetProxyLinkInfo(r, left, ask); });
}

ZQ_API int32_t GET_DEVICE_LINK_INFO(uint32_t deviceAddress, ZQLinkInfo* record, uint32_t timeoutMs) {
    return Query(zq::RecordOf(zq::SLOT_DEVICE_LINK).family, record, timeoutMs,
                 [&](ZQCmder& c, ZQLinkInfo& r, uint32_t left, bool ask) {
                     return c.GetDeviceLinkInfo(deviceAddress, r, left, ask);
                 });
}

}  // extern "C"
