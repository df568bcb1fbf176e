#pragma once
#include <cstdint>

#include "support/TempDir.h"
#include "zq_cmder_helper.h"

namespace zq::bench {

// The library brought up in this process as a module host: its settings
// point at the proxy's port, its small files go to a folder of its own.
// One per process, like the library itself.
class LibraryHost {
public:
    // Points the settings at the port; Init brings the library up.
    explicit LibraryHost(uint16_t proxyPort);
    LibraryHost(uint16_t proxyPort, uint16_t module, CmdCallback callback);
    int32_t Init(uint16_t module, CmdCallback callback);
    ~LibraryHost();
    LibraryHost(const LibraryHost&) = delete;
    LibraryHost& operator=(const LibraryHost&) = delete;

    // INIT_ZQ_CMDER's result.
    int32_t InitResult() const { return m_init; }
    // Waits up to `timeoutMs` for the link to be registered.
    bool WaitRegistered(uint32_t timeoutMs = 15000) const;

private:
    test::TempDir m_dir;
    int32_t m_init = -1;
};

// Role: a library host registered as `module` that prints READY and lets
// its callback answer until the process is stopped. 3 when it could not
// register.
int ServeAsLibraryHost(uint16_t proxyPort, uint16_t module, CmdCallback callback);

}  // namespace zq::bench
