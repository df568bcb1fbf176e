#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>

#include "command/CmdRequest.h"
#include "command/PendingSlot.h"
#include "command/QueryRecords.h"
#include "link/ZQModule.h"
#include "zq_cmder_helper.h"

namespace zq {

// The command service: the one object INIT_ZQ_CMDER creates. Caller threads
// queue requests and poll their slot; the link thread sends the requests,
// files the replies and hands every inbound packet to the host's callback.
// The exports take their family's lock around each operation below.
class ZQCmder : public ZQModule {
public:
    enum SentFlag { FLAG_REALWATCH = 0, FLAG_FILES_CHANGED = 1 };

    static constexpr uint32_t kPollMs = 100;
    static constexpr uint32_t kSendLinkWaitMs = 1000;
    static constexpr uint32_t kNoticeLinkWaitMs = 3000;
    // How long a report or notice may wait in the request queue: one
    // interval of connection attempts, so a link that drops after it was
    // queued gets one chance to come back.
    static constexpr uint32_t kHandOverWaitMs = kConnectIntervalMs;
    static constexpr uint32_t kNoSequence = 0xFFFFFFFF;

    ZQCmder();
    ~ZQCmder() override;

    void SetCallback(CmdCallback callback) { m_callback.store(callback); }

    // Safe from any thread, as host threads and the link thread both send:
    // each is one atomic step.
    uint32_t NextSequence() override;
    uint32_t NextToken() override;

    // Send primitives: the sequence sent, or 0xFFFFFFFF when nothing was sent.
    // They wait up to 1000 ms for the link to be registered. `sendResult`,
    // when given, receives SendPacket's result (-3 when the link did not come).
    uint32_t SendToModule(uint16_t dstModule, uint32_t command, int32_t length, const uint8_t* data, uint16_t option,
                          int32_t* sendResult = nullptr);
    uint32_t SendToDevice(uint32_t deviceAddress, uint16_t dstModule, uint32_t command, int32_t length,
                          const uint8_t* data, uint16_t option);
    uint32_t SendToProxy(uint32_t proxyAddress, uint16_t dstModule, uint32_t command, int32_t length,
                         const uint8_t* data, uint16_t option);

    // The work of the exports; each returns a result code. A query whose
    // time ran out before it could have its family's lock is run with
    // `mayAsk` false: it asks nothing and ends as a query whose time ran out
    // before it asked (the link-down result with the link down, else 27
    // with the family's newest answer), touching no pending slot.
    int32_t GetModuleStatus(uint16_t module, int32_t& status, uint32_t timeoutMs, bool mayAsk = true);
    int32_t GetUpdateClientInfo(ZQUpdateClientInfo& record, uint32_t timeoutMs, bool mayAsk = true);
    int32_t GetProxyClientInfo(ZQProxyClientInfo& record, uint32_t timeoutMs, bool mayAsk = true);
    int32_t GetProxyLinkInfo(ZQLinkInfo& record, uint32_t timeoutMs, bool mayAsk = true);
    int32_t GetDeviceLinkInfo(uint32_t deviceAddress, ZQLinkInfo& record, uint32_t timeoutMs, bool mayAsk = true);
    int32_t SynModuleConfig(uint32_t value1, uint32_t value2, uint32_t count, const uint16_t* moduleIds,
                            uint16_t& outCount, ZQSyncResult** outResults, uint32_t timeoutMs, bool mayAsk = true);
    int32_t SendFilesChangedNotify(int32_t dstModule, const char* text, const ZQFileEntry* files, int32_t count);
    int32_t ReportRealWatchInfo(int32_t moduleId, int32_t count, const ZQWatchRecord* records);

    // Pending requests. Each queued request is known by an id of its own,
    // never by its address: once run and freed, its address may well be
    // that of the next request queued.
    using RequestId = uint64_t;
    RequestId QueueRequest(std::unique_ptr<CmdRequest> request);
    std::unique_ptr<CmdRequest> TakeRequest();
    // Takes the request back unless the link thread has taken it already.
    bool Withdraw(RequestId id);
    // Waits for the reply on a slot that Ask (or the caller) armed.
    int32_t WaitReply(int slot, uint32_t timeoutMs);
    void CompleteSlot(int slot, int32_t result);
    PendingSlot& Slot(int slot) { return *m_slots[static_cast<size_t>(slot)]; }
    // A report's or notice's send, on the link thread: sends, puts the packet
    // on the link and sets `flag` to the waiting caller's result. The flag is
    // set also when sending throws, so the caller never waits for ever.
    void SendFlagged(SentFlag flag, uint16_t dstModule, uint32_t command, std::span<const uint8_t> payload,
                     uint16_t option) noexcept;

    // Reported module status as the caller sees it.
    static int32_t MapStatus(uint32_t reported);

protected:
    void OnTimer() override;
    void OnRelease() override;
    void OnCmd(const Packet& packet) override;
    void OnTransferFailed(const uint8_t* payload, uint32_t length) override;
    void OnRegistered(uint32_t value1, uint32_t value2) override;

    // The longest a report or notice waits to be sent; tests shorten it.
    uint32_t m_handOverWaitMs = kHandOverWaitMs;

private:
    uint32_t SendHead(const CmdHead& head, const uint8_t* data, int32_t* sendResult);
    // Waits up to `limitMs` for REGISTERED (10 ms sleeps); the time left of
    // the limit, or false when the link did not come.
    bool WaitRegistered(uint32_t limitMs, uint32_t& remainingMs);
    // Arms the request's slot, queues the request and waits for its reply.
    int32_t Ask(std::unique_ptr<QueryRequest> request, uint32_t timeoutMs);
    // Waits for the link within the time-out, then asks (unless it may not).
    int32_t RunQuery(std::unique_ptr<QueryRequest> request, uint32_t timeoutMs, bool mayAsk);
    // Queues a report or notice and waits until the link thread has sent
    // it: the send's result, or 3 when it could not be sent in time (then
    // it is taken back, and never leaves later).
    int32_t HandToLink(SentFlag flag, std::unique_ptr<CmdRequest> request);
    void RouteReply(const CmdHead& head, const uint8_t* payload, uint32_t length);
    void FileProxyClientReply(const uint8_t* payload, uint32_t length);
    void Complete(int slot);
    void TraceLinkDown();

    std::array<std::unique_ptr<PendingSlot>, SLOT_COUNT> m_slots;
    // Per sent flag: kNotSent while the request waits, then its result.
    static constexpr int32_t kNotSent = -1;
    std::array<std::atomic<int32_t>, 2> m_sent{};

    struct Queued {
        RequestId id;
        std::unique_ptr<CmdRequest> request;
    };
    std::mutex m_queueLock;
    std::deque<Queued> m_queue;  // newest at the back, sent first
    RequestId m_lastId = 0;      // 64 bits: never wraps
    bool m_drainStarted = false;                       // link thread only
    uint32_t m_lastDrain = 0;

    std::atomic<CmdCallback> m_callback{nullptr};
};

}  // namespace zq
