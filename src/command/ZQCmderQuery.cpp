// The status and information queries.
#include <cstring>

#include "command/ZQCmder.h"
#include "platform/LibraryClock.h"

namespace zq {

namespace {
// The query's answer as far as the caller is concerned, once the link was
// found up: the reply wait's result, or "link down" with nothing sent.
constexpr int32_t kLinkDown = -2;

// The slot's reply as the family's record lays it out.
void CopyOut(PendingSlot& slot, SlotIndex family, void* record) {
    const QueryRecord& r = RecordOf(family);
    std::lock_guard<std::mutex> guard(slot.replyLock);
    std::memcpy(static_cast<uint8_t*>(record) + r.recordOffset, slot.reply.data() + r.recordOffset, r.filed);
}

// A record whose module does not answer: nothing after its size word.
void ClearRecord(SlotIndex family, void* record) {
    const QueryRecord& r = RecordOf(family);
    std::memset(static_cast<uint8_t*>(record) + r.recordOffset, 0, r.filed);
}
}  // namespace

int32_t ZQCmder::Ask(std::unique_ptr<QueryRequest> request, uint32_t timeoutMs) {
    const int index = request->SlotIndex();
    PendingSlot& slot = Slot(index);
    slot.Arm(request->Destination(), LibraryClockNow());
    try {
        QueueRequest(std::move(request));
    } catch (...) {
        // Nothing went out: the slot waits for nothing.
        slot.Clear();
        slot.result.store(ZQ_ERR_NOT_ENOUGH_HEAP_MEM, std::memory_order_release);
        throw;
    }
    return WaitReply(index, timeoutMs);
}

int32_t ZQCmder::RunQuery(std::unique_ptr<QueryRequest> request, uint32_t timeoutMs, bool mayAsk) {
    uint32_t remaining = 0;
    if (!WaitRegistered(mayAsk ? timeoutMs : 0, remaining)) return kLinkDown;
    if (!mayAsk) return ZQ_ERR_TIMEOUT;
    return Ask(std::move(request), remaining);
}

int32_t ZQCmder::GetModuleStatus(uint16_t module, int32_t& status, uint32_t timeoutMs, bool mayAsk) {
    int32_t r = RunQuery(std::make_unique<StatusRequest>(*this, module), timeoutMs, mayAsk);
    if (r == kLinkDown) {
        // The proxy's own status is known without asking: it is unreachable.
        if (module != MODULE_PROXY) return ZQ_PROXY_UNLINK;
        status = 3;
        return ZQ_OK;
    }
    uint8_t reported[RecordOf(SLOT_MODULE_STATUS).replySize];
    CopyOut(Slot(SLOT_MODULE_STATUS), SLOT_MODULE_STATUS, reported);
    status = MapStatus(ReadU32(reported));
    if (r == ZQ_ERR_DST_MOUDLE_UNREACHABLE) {
        status = 3;
        r = ZQ_OK;
    }
    return r;
}

int32_t ZQCmder::GetUpdateClientInfo(ZQUpdateClientInfo& record, uint32_t timeoutMs, bool mayAsk) {
    int32_t r = RunQuery(std::make_unique<UpdateInfoRequest>(*this), timeoutMs, mayAsk);
    if (r == kLinkDown) return ZQ_PROXY_UNLINK;
    CopyOut(Slot(SLOT_UPDATE_CLIENT), SLOT_UPDATE_CLIENT, &record);
    record.status = static_cast<uint32_t>(MapStatus(record.status));
    if (r == ZQ_ERR_DST_MOUDLE_UNREACHABLE) {
        ClearRecord(SLOT_UPDATE_CLIENT, &record);
        record.status = 3;
        r = ZQ_OK;
    }
    return r;
}

int32_t ZQCmder::GetProxyClientInfo(ZQProxyClientInfo& record, uint32_t timeoutMs, bool mayAsk) {
    const int32_t r = RunQuery(std::make_unique<ProxyClientRequest>(*this), timeoutMs, mayAsk);
    if (r == kLinkDown) {
        ClearRecord(SLOT_PROXY_CLIENT, &record);
        record.clientStatus = 3;
        return ZQ_OK;
    }
    CopyOut(Slot(SLOT_PROXY_CLIENT), SLOT_PROXY_CLIENT, &record);
    return r;
}

int32_t ZQCmder::GetProxyLinkInfo(ZQLinkInfo& record, uint32_t timeoutMs, bool mayAsk) {
    const int32_t r = RunQuery(std::make_unique<ProxyLinkRequest>(*this), timeoutMs, mayAsk);
    if (r == kLinkDown) return ZQ_PROXY_UNLINK;
    CopyOut(Slot(SLOT_PROXY_LINK), SLOT_PROXY_LINK, &record);
    return r;
}

int32_t ZQCmder::GetDeviceLinkInfo(uint32_t deviceAddress, ZQLinkInfo& record, uint32_t timeoutMs, bool mayAsk) {
    const int32_t r = RunQuery(std::make_unique<DeviceLinkRequest>(*this, deviceAddress), timeoutMs, mayAsk);
    if (r == kLinkDown) return ZQ_PROXY_UNLINK;
    CopyOut(Slot(SLOT_DEVICE_LINK), SLOT_DEVICE_LINK, &record);
    return r;
}

}  // namespace zq
