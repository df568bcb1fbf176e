// Cutting received bytes into packets, routing them, and the built-in
// exchanges: registration, echo and the module-status answer.
#include <algorithm>
#include <cstring>

#include "link/LinkMessages.h"
#include "link/ZQModule.h"
#include "log/Log.h"

namespace zq {

uint32_t ZQModule::Receive(const uint8_t* bytes, uint32_t n) {
    if (!m_reader) return 0;
    const uint32_t taken = m_reader->Write(bytes, n);
    CutPackets();
    return taken;
}

void ZQModule::CutPackets() {
    Packet packet;
    while (m_reader) {
        switch (m_reader->Next(packet)) {
            case FrameCheck::NeedMore:
                return;
            case FrameCheck::BadMagic:
            case FrameCheck::TooLarge:
                RequestClose();
                return;
            case FrameCheck::Oversize:
                break;
            case FrameCheck::Complete:
                // Nothing writes into the ring while a hook runs, so the
                // packet is removed once it has been handled. One whose hook
                // failed (no memory, or the host's callback threw) is dropped
                // like a malformed one, not handled again.
                try {
                    Dispatch(packet);
                } catch (...) {
                }
                m_reader->Pop();
                break;
        }
    }
}

void ZQModule::Dispatch(const Packet& packet) {
    const CmdHead& head = packet.head;
    const uint8_t* payload = packet.Payload().data();
    const auto length = static_cast<uint32_t>(packet.Payload().size());
    if (head.srcModule == MODULE_PROXY) {
        switch (head.command) {
            case CMD_ECHO: OnEchoReply(payload, length); return;
            case CMD_TRANSFER_FAILED:
                NoteTransferFailed(payload, length);
                OnTransferFailed(payload, length);
                return;
            case CMD_PROXY_43983: OnProxyCmd43983(payload, length); return;
            case CMD_PROXY_43984: OnProxyCmd43984(payload, length); return;
            case CMD_PROXY_43985: OnProxyCmd43985(payload, length); return;
            case CMD_PROXY_43986: OnProxyCmd43986(payload, length); return;
            case CMD_MODULE_REG_R: OnModuleReg_R(payload, length); return;
            case CMD_PROXY_43990: OnProxyCmd43990(payload, length); return;
            case CMD_PROXY_43992: OnProxyCmd43992(payload, length); return;
            default: OnCmd(packet); return;
        }
    }
    if (head.srcModule == MODULE_STATUS_ANSWERED_17 || head.srcModule == MODULE_STATUS_ANSWERED_18) {
        if (head.command == CMD_FILES_CHANGED) {
            OnFilesChanged(payload, length);
            return;
        }
        if (head.command == CMD_MODULE_STATUS) {
            OnCmdGetModuleStatus_C(payload, length, head.srcModule);
            return;
        }
    }
    OnCmd(packet);
}

int32_t ZQModule::SendBuiltIn(uint16_t dstModule, uint32_t command, const uint8_t* payload, uint32_t length) {
    const CmdHead head = MakeCmdHead(kAddressNone, kAddressNone, m_moduleId, dstModule, 0, NextSequence(), command, length);
    return SendPacket(head, payload, length);
}

void ZQModule::SendRegistration() {
    uint8_t payload[8] = {};
    WriteU32(payload, NextToken());
    WriteU16(payload + 4, m_moduleId);
    SendBuiltIn(MODULE_PROXY, CMD_MODULE_REG, payload, sizeof payload);
}

void ZQModule::SendEcho() {
    uint8_t payload[8] = {};
    WriteU16(payload, m_moduleId);
    SendBuiltIn(MODULE_PROXY, CMD_ECHO, payload, sizeof payload);
}

void ZQModule::OnModuleReg_R(const uint8_t* payload, uint32_t length) {
    LogFrame(kLogProgress, "%s", msg::kRegistered);
    if (Status() != REGISTERING) {
        LogFrame(kLogWarning, "%s", msg::kRegStatusError);
        RequestClose();
    } else if (length < 16) {
        LogFrame(kLogWarning, "%s", msg::kRegSizeError);
        RequestClose();
    } else if (ReadU16(payload + 6) != 0) {
        ++m_refusals;
        LogFrame(kLogWarning, "%s", msg::kRegRefused);
        RequestClose();
    } else {
        m_commStatus = REGISTERED;
        OnRegistered(ReadU32(payload + 8), ReadU32(payload + 12));
    }
}

void ZQModule::ObserveTransferFailures(TransferFailureObserver observer) {
    std::lock_guard<std::mutex> guard(m_failureObserverLock);
    m_failureObserver = std::move(observer);
}

void ZQModule::NoteTransferFailed(const uint8_t* payload, uint32_t length) {
    // As the command service reads a report: through the error code at
    // least; a missing length field reads as 0.
    constexpr uint32_t kReportMinimum = 32;
    if (length < kReportMinimum) return;
    std::lock_guard<std::mutex> guard(m_failureObserverLock);
    if (!m_failureObserver) return;
    uint8_t raw[kCmdHeadSize] = {};
    std::memcpy(raw, payload, std::min<size_t>(length, kCmdHeadSize));
    // The host's fault must not cost the waiting request its answer.
    try {
        m_failureObserver(CmdHead::Decode(raw));
    } catch (...) {
    }
}

void ZQModule::OnCmdGetModuleStatus_C(const uint8_t* payload, uint32_t length, uint16_t requester) {
    // A peer's malformed request is its own fault: noted and dropped. The
    // link stays, as the stream itself is sound.
    if (length < 4) {
        LogFrame(kLogWarning, "%s", msg::kStatusSizeError);
        return;
    }
    uint8_t reply[8];
    WriteU32(reply, ReadU32(payload));
    WriteU32(reply + 4, static_cast<uint32_t>(LastLogLevel()));
    SendBuiltIn(requester, CMD_MODULE_STATUS_R, reply, sizeof reply);
}

}  // namespace zq
