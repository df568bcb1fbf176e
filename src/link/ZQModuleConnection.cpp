// Making the socket, connecting, closing and the link's timer.
#include <cstdio>

#include "link/LinkMessages.h"
#include "link/ZQModule.h"
#include "log/Log.h"
#include "platform/LibraryClock.h"
#include "platform/Socket.h"
#include "platform/SystemError.h"
#include "resources/MessageCatalogue.h"

namespace zq {

namespace {
// Used here only to render the address in log messages; the connect itself goes through
// ConnectLoopback with the proxy port.
constexpr uint32_t kLoopbackAddress = 0x7F000001;

std::string AddressText(uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(address >> 24), static_cast<int>((address >> 16) & 0xFF),
                  static_cast<int>((address >> 8) & 0xFF), static_cast<int>(address & 0xFF));
    return text;
}
}  // namespace

// A socket left over from an earlier attempt is dropped after the send queue is reset, so the
// queue never keeps a closed descriptor. On failure the system's text is logged and false is
// returned with no socket held. On success read interest is set, so the wait step watches the new
// socket.
bool ZQModule::CreateLinkSocket() {
    if (m_socket.Valid()) {
        m_send.Reset();
        m_socket.Reset();
    }
    platform::UniqueFd fd(platform::CreateStreamSocket());
    if (!fd.Valid()) {
        const std::string text = FormatIDtoStr(MSG_CREATE_SOCKET_FAILED, SysErrorText(platform::LastSystemError()).c_str());
        LogFrame(kLogCreateFailure, "%s", text.c_str());
        return false;
    }
    platform::SetLinkSocketOptions(fd.Get());
    m_socket = std::move(fd);
    m_readInterest = true;
    OnSocketChanged();
    return true;
}

// Returns 1 when the connect finished or is still in flight, and 0 when it failed. Activity is
// stamped before dialling, so the 5000 ms connect timeout in TimerTick counts from here. A connect
// still in flight is completed later by SettleConnect. On failure, RequestClose makes the close
// step put the status back to UNLINK.
int32_t ZQModule::Connect() {
    if (!CreateLinkSocket()) return 0;
    m_commStatus = CONNECTING;
    m_lastActivity = LibraryClockNow();
    const std::string address = AddressText(kLoopbackAddress);
    LogFrame(kLogProgress, "%s", FormatIDtoStr(MSG_BEGIN_CONNECT, address.c_str(), static_cast<int>(m_proxyPort)).c_str());
    switch (platform::ConnectLoopback(m_socket.Get(), m_proxyPort)) {
        case platform::IoStatus::Done:
            OnConnected();
            return 1;
        case platform::IoStatus::WouldBlock:
        case platform::IoStatus::Interrupted:
            return 1;
        case platform::IoStatus::Failed:
            break;
    }
    const std::string text = FormatIDtoStr(MSG_CONNECT_FAILED, SysErrorText(platform::LastSystemError()).c_str());
    LogFrame(kLogSysFailure, "%s", text.c_str());
    RequestClose();
    return 0;
}

// Once a non-blocking connect resolves, the socket's pending error tells the outcome: 0 means
// connected.
void ZQModule::SettleConnect() {
    const int error = platform::PendingSocketError(m_socket.Get());
    if (error == 0) {
        OnConnected();
        return;
    }
    const std::string address = AddressText(kLoopbackAddress);
    const std::string text = FormatIDtoStr(MSG_CONNECT_PROXY_FAILED, address.c_str(), static_cast<int>(m_proxyPort),
                                           SysErrorText(error).c_str());
    LogFrame(kLogSysFailure, "%s", text.c_str());
    RequestClose();
}

// The queue is opened before the status becomes CONNECTED, because SendPacket refuses anything
// below CONNECTED. The registration is queued in that state, and the status then moves to
// REGISTERING, which OnModuleReg_R requires of the proxy's answer.
void ZQModule::OnConnected() {
    m_send.Open(m_socket.Get());
    m_commStatus = CONNECTED;
    SendRegistration();
    m_commStatus = REGISTERING;
}

// The flag is set before the signal, so a woken link thread always finds it.
void ZQModule::RequestClose() {
    m_closePending = true;
    if (m_wake) m_wake->Signal();
}

// This does nothing unless a close was requested. The flag is cleared only after the hooks, so
// FlushQueued, which checks it, sends nothing while the close runs.
void ZQModule::CloseStep() {
    if (!m_closePending) return;
    // No packet is taken from here on; a host thread that is sending
    // finishes its one call before the socket goes.
    m_send.Reset();
    m_commStatus = UNLINK;
    if (m_reader) m_reader->Clear();
    m_readInterest = false;
    m_socket.Reset();
    OnSocketChanged();
    OnLinkClosed();
    m_closePending = false;
}

// When UNLINK, a connect is retried at most every 10000 ms, with m_lastConnect taken after the
// attempt. When CONNECTING, the link gives up after 5000 ms. When REGISTERED, an echo goes out
// after 2000 ms with no noted activity. Unsigned subtraction keeps these checks right across the
// 32-bit clock wrap: now 100 against last 0xFFFFFF00 gives 356.
void ZQModule::TimerTick() {
    const uint32_t now = LibraryClockNow();
    switch (Status()) {
        case UNLINK:
            if (now - m_lastConnect >= kConnectIntervalMs) {
                Connect();
                m_lastConnect = LibraryClockNow();
            }
            break;
        case CONNECTING:
            if (now - m_lastActivity >= kConnectTimeoutMs) {
                LogFrame(kLogWarning, "%s", msg::kConnectTimeout);
                RequestClose();
            }
            break;
        case REGISTERED:
            if (now - m_lastActivity >= kEchoIdleMs) SendEcho();
            break;
        case CONNECTED:
        case REGISTERING:
            break;
    }
    // OnTimer runs on every tick, whatever the status.
    OnTimer();
}

}  // namespace zq
