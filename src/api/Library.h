#pragma once
#include <cstdint>

#include "api/ExportLock.h"
#include "command/ExportFamily.h"
#include "zq_cmder_helper.h"

namespace zq {

class ZQCmder;

ExportLock& ExportLockOf(ExportFamily family);

// The one command-service object; null while the library is not initialised.
ZQCmder* Instance();

// Lifecycle behind INIT_ZQ_CMDER and END_ZQ_CMDER.
int32_t InitLibrary(uint16_t moduleId, CLogClient* logClient, CmdCallback callback);
int32_t EndLibrary();

}  // namespace zq
