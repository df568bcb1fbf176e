/*
 * Brings the library up in this process with its settings pointed at a proxy port and its logs and
 * trace in a folder of its own. The constructor sets the port and paths before Init runs, and the
 * second constructor keeps that order by delegating first; the destructor ends the library only
 * when Init succeeded.
 */
#include "common/LibraryHost.h"

#include <chrono>
#include <thread>

#include "api/Library.h"
#include "common/ChildRole.h"
#include "command/ZQCmder.h"
#include "platform/Seams.h"
#include "support/ProxySettings.h"

namespace zq::bench {

LibraryHost::LibraryHost(uint16_t proxyPort) {
    test::UseProxyPort(m_dir, proxyPort);
    platform::SetLogDirectory(m_dir.Path().string());
    platform::SetTraceFilePath(m_dir.File("trace.log"));
}

LibraryHost::LibraryHost(uint16_t proxyPort, uint16_t module, CmdCallback callback) : LibraryHost(proxyPort) {
    Init(module, callback);
}

int32_t LibraryHost::Init(uint16_t module, CmdCallback callback) {
    m_init = INIT_ZQ_CMDER(module, nullptr, callback);
    return m_init;
}

LibraryHost::~LibraryHost() {
    if (m_init == ZQ_OK) END_ZQ_CMDER();
}

bool LibraryHost::WaitRegistered(uint32_t timeoutMs) const {
    if (m_init != ZQ_OK) return false;
    // Polls every 5 ms, so the default 15000 ms allows about 3001 checks; a failed Init gives
    // false at once.
    for (uint32_t waited = 0; waited <= timeoutMs; waited += 5) {
        if (const ZQCmder* cmder = Instance(); cmder != nullptr && cmder->Status() == REGISTERED) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

int ServeAsLibraryHost(uint16_t proxyPort, uint16_t module, CmdCallback callback) {
    WatchStopSignals();
    LibraryHost host(proxyPort, module, callback);
    if (!host.WaitRegistered()) return 3;
    SayLine("READY\n");
    StayUntilStopped();
    return 0;
}

}  // namespace zq::bench
