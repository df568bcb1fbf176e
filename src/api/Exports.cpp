// The fifteen exported functions. Each runs its entry checks in order (not
// initialised, then a missing or wrong-sized record) before it takes its
// family's lock; the work itself is the command service's.
#include <mutex>

#include "api/Library.h"
#include "api/ResultText.h"
#include "command/ZQCmder.h"
#include "zq_cmder_helper.h"

using zq::ExportLock;
using zq::Instance;
using zq::ZQCmder;

namespace {
// Size word of a caller's record; a null record has none that matches.
template <typename Record>
bool SizeMatches(const Record* record) {
    return record != nullptr && record->size == sizeof(Record);
}

const uint8_t* Bytes(const void* data) { return static_cast<const uint8_t*>(data); }
}  // namespace

extern "C" {

ZQ_API int32_t INIT_ZQ_CMDER(uint16_t moduleId, CLogClient* logClient, CmdCallback callback) {
    return zq::InitLibrary(moduleId, logClient, callback);
}

ZQ_API int32_t END_ZQ_CMDER(void) { return zq::EndLibrary(); }

ZQ_API const char* GET_ERRSTR(int32_t code) { return zq::ResultText(code); }

// Fire-and-forget: 0 once initialised, whatever became of the packet.
ZQ_API int32_t SEND_CMD_TO_LOCALMODULE(uint16_t dstModule, uint32_t command, int32_t length, const void* data) {
    ZQCmder* cmder = Instance();
    if (cmder == nullptr) return ZQ_NOT_INIT;
    cmder->SendToModule(dstModule, command, length, Bytes(data), 0);
    return ZQ_OK;
}

ZQ_API int32_t SEND_CMD_TO_CONTROLDEVICE(uint32_t deviceAddress, uint16_t dstModule, uint32_t command, int32_t length,
                                         const void* data) {
    ZQCmder* cmder = Instance();
    if (cmder == nullptr) return ZQ_NOT_INIT;
    cmder->SendToDevice(deviceAddress, dstModule, command, length, Bytes(data), 0);
    return ZQ_OK;
}

ZQ_API int32_t SEND_CMD_TO_PROXY(uint32_t proxyAddress, uint16_t dstModule, uint32_t command, int32_t length,
                                 const void* data) {
    ZQCmder* cmder = Instance();
    if (cmder == nullptr) return ZQ_NOT_INIT;
    cmder->SendToProxy(proxyAddress, dstModule, command, length, Bytes(data), 0);
    return ZQ_OK;
}

ZQ_API int32_t SYN_MODULE_CONFIG(uint32_t value1, uint32_t value2, uint32_t count, const uint16_t* moduleIds,
                                 uint16_t* outCount, ZQSyncResult** outResults, uint32_t timeoutMs) {
    ZQCmder* cmder = Instance();
    if (cmder == nullptr) return ZQ_NOT_INIT;
    if (outCount == nullptr) return ZQ_ERR_STUCT_SIZE_NOMATCH;
    std::lock_guard<std::mutex> guard(ExportLock(zq::EXPORT_SYNC));
    return cmder->SynModuleConfig(value1, value2, count, moduleIds, *outCount, outResults, timeoutMs);
}

ZQ_API int32_t SYN_ALL_CONFIG(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    if (Instance() == nullptr) return ZQ_NOT_INIT;
    std::lock_guard<std::mutex> guard(ExportLock(zq::EXPORT_SYNC));
    return ZQ_API_NOT_SUPPORT;
}

ZQ_API int32_t SEND_FILES_CHANGED_NOTIFY(int32_t dstModule, const char* text, const ZQFileEntry* files, int32_t count) {
    ZQCmder* cmder = Instance();
    if (cmder == nullptr) return ZQ_NOT_INIT;
    std::lock_guard<std::mutex> guard(ExportLock(zq::EXPORT_FILES_CHANGED));
    return cmder->SendFilesChangedNotify(dstModule, text, files, count);
}

ZQ_API int32_t REPORT_REALWATCH_INFO(int32_t moduleId, int32_t count, const ZQWatchRecord* records) {
    ZQCmder* cmder = Instance();
    if (cmder == nullptr) return ZQ_NOT_INIT;
    std::lock_guard<std::mutex> guard(ExportLock(zq::EXPORT_REALWATCH));
    return cmder->ReportRealWatchInfo(moduleId, count, records);
}

ZQ_API int32_t GET_MODULE_STATUS(uint16_t moduleId, int32_t* status, uint32_t timeoutMs) {
    ZQCmder* cmder = Instance();
    if (cmder == nullptr) return ZQ_NOT_INIT;
    if (status == nullptr) return ZQ_ERR_STUCT_SIZE_NOMATCH;
    std::lock_guard<std::mutex> guard(ExportLock(zq::EXPORT_MODULE_STATUS));
    return cmder->GetModuleStatus(moduleId, *status, timeoutMs);
}

ZQ_API int32_t GET_UPDATE_CLIENT_INFO(ZQUpdateClientInfo* record, uint32_t timeoutMs) {
    ZQCmder* cmder = Instance();
    if (cmder == nullptr) return ZQ_NOT_INIT;
    if (!SizeMatches(record)) return ZQ_ERR_STUCT_SIZE_NOMATCH;
    std::lock_guard<std::mutex> guard(ExportLock(zq::EXPORT_UPDATE_CLIENT_INFO));
    return cmder->GetUpdateClientInfo(*record, timeoutMs);
}

ZQ_API int32_t GET_PROXY_CLIENT_INFO(ZQProxyClientInfo* record, uint32_t timeoutMs) {
    ZQCmder* cmder = Instance();
    if (cmder == nullptr) return ZQ_NOT_INIT;
    if (!SizeMatches(record)) return ZQ_ERR_STUCT_SIZE_NOMATCH;
    std::lock_guard<std::mutex> guard(ExportLock(zq::EXPORT_PROXY_CLIENT_INFO));
    return cmder->GetProxyClientInfo(*record, timeoutMs);
}

ZQ_API int32_t GET_PROXY_LINK_INFO(ZQLinkInfo* record, uint32_t timeoutMs) {
    ZQCmder* cmder = Instance();
    if (cmder == nullptr) return ZQ_NOT_INIT;
    if (!SizeMatches(record)) return ZQ_ERR_STUCT_SIZE_NOMATCH;
    std::lock_guard<std::mutex> guard(ExportLock(zq::EXPORT_PROXY_LINK_INFO));
    return cmder->GetProxyLinkInfo(*record, timeoutMs);
}

ZQ_API int32_t GET_DEVICE_LINK_INFO(uint32_t deviceAddress, ZQLinkInfo* record, uint32_t timeoutMs) {
    ZQCmder* cmder = Instance();
    if (cmder == nullptr) return ZQ_NOT_INIT;
    if (!SizeMatches(record)) return ZQ_ERR_STUCT_SIZE_NOMATCH;
    std::lock_guard<std::mutex> guard(ExportLock(zq::EXPORT_DEVICE_LINK_INFO));
    return cmder->GetDeviceLinkInfo(deviceAddress, *record, timeoutMs);
}

}  // extern "C"
