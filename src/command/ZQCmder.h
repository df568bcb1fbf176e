#pragma once
#include <cstdint>

namespace zq {

// The command service: the one object INIT_ZQ_CMDER creates. Until the proxy
// link exists it only carries the lifecycle that the exports drive.
class ZQCmder {
public:
    ZQCmder();
    virtual ~ZQCmder() = default;

    ZQCmder(const ZQCmder&) = delete;
    ZQCmder& operator=(const ZQCmder&) = delete;

    // Link initialisation, start, stop and release; true on success.
    bool InitLink(uint16_t moduleId);
    bool Start();
    void Stop();
    void Release();

    uint16_t ModuleId() const { return m_moduleId; }

private:
    uint16_t m_moduleId = 0;
};

}  // namespace zq
