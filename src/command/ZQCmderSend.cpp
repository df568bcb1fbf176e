// The three send primitives, one per addressing form.
#include "command/ZQCmder.h"
#include "platform/Clock.h"
#include "platform/LibraryClock.h"

namespace zq {

bool ZQCmder::WaitRegistered(uint32_t limitMs, uint32_t& remainingMs) {
    remainingMs = limitMs;
    // When already registered, the full limit is left and the clock is never read.
    if (Status() == REGISTERED) return true;
    LibraryClockRefresh();
    const uint32_t start = LibraryClockNow();
    bool registered = false;
    // A zero limit means no polling and no sleep; only the single test below is made.
    if (limitMs > 0) {
        do {
            registered = Status() == REGISTERED;
            if (registered) break;
            platform::SleepMs(10);
        } while (LibraryClockNow() - start < limitMs);
    }
    // One last test after the time runs out, so a link that comes up during the final sleep still
    // counts.
    if (!registered) registered = Status() == REGISTERED;
    // The clock may pass the limit after any test of it: what is left is 0
    // then, also for a link that came just as the time ran out.
    remainingMs = LibraryClockLeft(start, limitMs);
    return registered;
}

// SendPacket gets head.length as the data size. A negative result becomes kNoSequence; otherwise
// the header's sequence number is returned. sendResult is optional.
uint32_t ZQCmder::SendHead(const CmdHead& head, const uint8_t* data, int32_t* sendResult) {
    const int32_t r = SendPacket(head, data, head.length);
    if (sendResult != nullptr) *sendResult = r;
    return r < 0 ? kNoSequence : head.sequence;
}

uint32_t ZQCmder::SendToModule(uint16_t dstModule, uint32_t command, int32_t length, const uint8_t* data,
                               uint16_t option, int32_t* sendResult) {
    uint32_t remaining = 0;
    // -3 means the link did not register within kSendLinkWaitMs. Only this form reports it; the
    // other two just return kNoSequence.
    if (!WaitRegistered(kSendLinkWaitMs, remaining)) {
        if (sendResult != nullptr) *sendResult = -3;
        return kNoSequence;
    }
    // Only the low 16 bits of the length are kept: 70000 becomes 4464, and -1 becomes 65535.
    const uint32_t len16 = static_cast<uint32_t>(length) & 0xFFFFu;
    // kAddressNone in both address fields addresses the local proxy with no device.
    return SendHead(MakeCmdHead(kAddressNone, kAddressNone, ModuleId(), dstModule, option, NextSequence(), command, len16),
                    data, sendResult);
}

uint32_t ZQCmder::SendToDevice(uint32_t deviceAddress, uint16_t dstModule, uint32_t command, int32_t length,
                               const uint8_t* data, uint16_t option) {
    uint32_t remaining = 0;
    if (!WaitRegistered(kSendLinkWaitMs, remaining)) return kNoSequence;
    const uint32_t len16 = static_cast<uint32_t>(length) & 0xFFFFu;
    // Proxy field 0, with the target in the device field.
    return SendHead(MakeCmdHead(0, deviceAddress, ModuleId(), dstModule, option, NextSequence(), command, len16), data,
                    nullptr);
}

uint32_t ZQCmder::SendToProxy(uint32_t proxyAddress, uint16_t dstModule, uint32_t command, int32_t length,
                              const uint8_t* data, uint16_t option) {
    uint32_t remaining = 0;
    if (!WaitRegistered(kSendLinkWaitMs, remaining)) return kNoSequence;
    const uint32_t len16 = static_cast<uint32_t>(length) & 0xFFFFu;
    return SendHead(
        MakeCmdHead(proxyAddress, kDeviceAddressProxy, ModuleId(), dstModule, option, NextSequence(), command, len16),
        data, nullptr);
}

}  // namespace zq
