/*
 * Subscribes to the running library's transfer-failure reports for as long as the watch exists,
 * and keeps the error code of the first report that matches the sent packet. Code reads that code,
 * Wait blocks for it, and the destructor unsubscribes. With no library instance, nothing is
 * observed and Wait simply times out.
 */
#include "FailureWatch.h"

#include "api/Library.h"
#include "command/ZQCmder.h"

namespace zqctl {

FailureWatch::FailureWatch(const zq::CmdHead& sent, std::function<void()> onReport)
    : m_sent(sent), m_onReport(std::move(onReport)), m_link(zq::Instance()) {
    if (m_link != nullptr) m_link->ObserveTransferFailures([this](const zq::CmdHead& h) { OnReport(h); });
}

FailureWatch::~FailureWatch() {
    if (m_link != nullptr) m_link->ObserveTransferFailures(nullptr);
}

void FailureWatch::OnReport(const zq::CmdHead& h) {
    // Compared on destination module, command, proxy address and device address, which are the
    // fields SentHead fills.
    if (h.dstModule != m_sent.dstModule || h.command != m_sent.command || h.proxyAddress != m_sent.proxyAddress ||
        h.deviceAddress != m_sent.deviceAddress)
        return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_code) return;
        m_code = h.errorCode;
    }
    m_arrived.notify_all();
    if (m_onReport) m_onReport();
}

std::optional<uint32_t> FailureWatch::Code() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_code;
}

std::optional<uint32_t> FailureWatch::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_arrived.wait_for(lock, timeout, [this] { return m_code.has_value(); });
    return m_code;
}

}  // namespace zqctl
