#pragma once
#include <cstdint>
#include <mutex>

#include "zq_cmder_helper.h"

namespace zq {

class ZQCmder;

// Export families, each with its own lock so that a waiting query holds up
// only calls of its own family.
enum ExportFamily {
    EXPORT_SYNC = 0,  // SYN_MODULE_CONFIG and SYN_ALL_CONFIG
    EXPORT_MODULE_STATUS = 1,
    EXPORT_UPDATE_CLIENT_INFO = 2,
    EXPORT_PROXY_CLIENT_INFO = 3,
    EXPORT_PROXY_LINK_INFO = 4,
    EXPORT_DEVICE_LINK_INFO = 5,
    EXPORT_FILES_CHANGED = 6,
    EXPORT_REALWATCH = 7,
    EXPORT_FAMILY_COUNT = 8,
};

std::mutex& ExportLock(ExportFamily family);

// The one command-service object; null while the library is not initialised.
ZQCmder* Instance();

// The host's command callback, stored by INIT_ZQ_CMDER.
CmdCallback HostCallback();

// Lifecycle behind INIT_ZQ_CMDER and END_ZQ_CMDER.
int32_t InitLibrary(uint16_t moduleId, CLogClient* logClient, CmdCallback callback);
int32_t EndLibrary();

}  // namespace zq
