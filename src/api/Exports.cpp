// The fifteen exported functions. Each runs its entry checks in order (not
// initialised, then a wrong record size) before it takes its family's lock.
#include <mutex>

#include "api/Library.h"
#include "api/ResultText.h"
#include "command/ZQCmder.h"
#include "zq_cmder_helper.h"

using zq::ExportFamily;
using zq::ExportLock;
using zq::Instance;

namespace {
// Size word of a caller's record; a null record has none that matches.
template <typename Record>
bool SizeMatches(const Record* record) {
    return record != nullptr && record->size == sizeof(Record);
}

// Work that is not built yet fails plainly rather than pretend to succeed.
int32_t NotBuilt(ExportFamily family) {
    std::lock_guard<std::mutex> guard(ExportLock(family));
    return ZQ_API_NOT_SUPPORT;
}
}  // namespace

extern "C" {

ZQ_API int32_t INIT_ZQ_CMDER(uint16_t moduleId, CLogClient* logClient, CmdCallback callback) {
    return zq::InitLibrary(moduleId, logClient, callback);
}

ZQ_API int32_t END_ZQ_CMDER(void) { return zq::EndLibrary(); }

ZQ_API const char* GET_ERRSTR(int32_t code) { return zq::ResultText(code); }

ZQ_API int32_t SEND_CMD_TO_LOCALMODULE(uint16_t, uint32_t, int32_t, const void*) {
    if (Instance() == nullptr) return ZQ_NOT_INIT;
    return ZQ_API_NOT_SUPPORT;
}

ZQ_API int32_t SEND_CMD_TO_CONTROLDEVICE(uint32_t, uint16_t, uint32_t, int32_t, const void*) {
    if (Instance() == nullptr) return ZQ_NOT_INIT;
    return ZQ_API_NOT_SUPPORT;
}

ZQ_API int32_t SEND_CMD_TO_PROXY(uint32_t, uint16_t, uint32_t, int32_t, const void*) {
    if (Instance() == nullptr) return ZQ_NOT_INIT;
    return ZQ_API_NOT_SUPPORT;
}

ZQ_API int32_t SYN_MODULE_CONFIG(uint32_t, uint32_t, uint32_t, const uint16_t*, uint16_t*, ZQSyncResult**,
                                 uint32_t) {
    if (Instance() == nullptr) return ZQ_NOT_INIT;
    return NotBuilt(zq::EXPORT_SYNC);
}

ZQ_API int32_t SYN_ALL_CONFIG(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    if (Instance() == nullptr) return ZQ_NOT_INIT;
    std::lock_guard<std::mutex> guard(ExportLock(zq::EXPORT_SYNC));
    return ZQ_API_NOT_SUPPORT;
}

ZQ_API int32_t SEND_FILES_CHANGED_NOTIFY(int32_t, const char*, const ZQFileEntry*, int32_t) {
    if (Instance() == nullptr) return ZQ_NOT_INIT;
    return NotBuilt(zq::EXPORT_FILES_CHANGED);
}

ZQ_API int32_t REPORT_REALWATCH_INFO(int32_t, int32_t, const ZQWatchRecord*) {
    if (Instance() == nullptr) return ZQ_NOT_INIT;
    return NotBuilt(zq::EXPORT_REALWATCH);
}

ZQ_API int32_t GET_MODULE_STATUS(uint16_t, int32_t*, uint32_t) {
    if (Instance() == nullptr) return ZQ_NOT_INIT;
    return NotBuilt(zq::EXPORT_MODULE_STATUS);
}

ZQ_API int32_t GET_UPDATE_CLIENT_INFO(ZQUpdateClientInfo* record, uint32_t) {
    if (Instance() == nullptr) return ZQ_NOT_INIT;
    if (!SizeMatches(record)) return ZQ_ERR_STUCT_SIZE_NOMATCH;
    return NotBuilt(zq::EXPORT_UPDATE_CLIENT_INFO);
}

ZQ_API int32_t GET_PROXY_CLIENT_INFO(ZQProxyClientInfo* record, uint32_t) {
    if (Instance() == nullptr) return ZQ_NOT_INIT;
    if (!SizeMatches(record)) return ZQ_ERR_STUCT_SIZE_NOMATCH;
    return NotBuilt(zq::EXPORT_PROXY_CLIENT_INFO);
}

ZQ_API int32_t GET_PROXY_LINK_INFO(ZQLinkInfo* record, uint32_t) {
    if (Instance() == nullptr) return ZQ_NOT_INIT;
    if (!SizeMatches(record)) return ZQ_ERR_STUCT_SIZE_NOMATCH;
    return NotBuilt(zq::EXPORT_PROXY_LINK_INFO);
}

ZQ_API int32_t GET_DEVICE_LINK_INFO(uint32_t, ZQLinkInfo* record, uint32_t) {
    if (Instance() == nullptr) return ZQ_NOT_INIT;
    if (!SizeMatches(record)) return ZQ_ERR_STUCT_SIZE_NOMATCH;
    return NotBuilt(zq::EXPORT_DEVICE_LINK_INFO);
}

}  // extern "C"
