#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "link/CmdHead.h"

namespace zq {
class ZQModule;
}

// The proxy's transfer-failure report for a packet zqctl sends, which the
// library handles itself and never passes to the host: zqctl, linked with
// the library, watches its link for it (ZQModule::ObserveTransferFailures).
// A report carries the undelivered packet's header; zqctl knows what it put
// there except the sequence number, so it matches the rest.
namespace zqctl {

class FailureWatch {
public:
    // Watches the running library's link for a report about a packet with
    // these fields until destroyed, which must happen before the library
    // ends. `onReport` runs on the link thread when the first report comes,
    // with no lock of this watch held.
    FailureWatch(const zq::CmdHead& sent, std::function<void()> onReport = nullptr);
    ~FailureWatch();
    FailureWatch(const FailureWatch&) = delete;
    FailureWatch& operator=(const FailureWatch&) = delete;

    // The error code of the first report, if one came.
    std::optional<uint32_t> Code() const;
    // Waits up to `timeout` for a report.
    std::optional<uint32_t> Wait(std::chrono::milliseconds timeout);

private:
    void OnReport(const zq::CmdHead& undelivered);

    zq::CmdHead m_sent;
    std::function<void()> m_onReport;
    zq::ZQModule* m_link = nullptr;
    mutable std::mutex m_lock;
    std::condition_variable m_arrived;
    std::optional<uint32_t> m_code;
};

}  // namespace zqctl
