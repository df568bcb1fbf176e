#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "fabric/FabricSettings.h"
#include "fabric/FabricSubjects.h"
#include "fabric/FabricTransport.h"
#include "link/CmdHead.h"
#include "platform/UniqueFd.h"

struct __natsConnection;
struct __natsSubscription;

namespace zq::fabric {

// One node's link to the NATS cluster. Its own thread connects (and
// reconnects, saying why it could not), checks that the cluster lets it use
// its subjects, announces the node once a period, publishes the messages
// the event loop hands it and puts what arrives on the node's subjects into
// a queue. It runs the client's socket itself (the client's interface for
// an outside event loop), so a message passes one thread between the event
// loop and the wire, each way. The event loop, which owns the node's state,
// waits on WakeFd() and takes inbound messages and events from there, so no
// state is shared beyond the queues and the status below.
class FabricLink final : public FabricTransport {
public:
    // What arrived, in one buffer: the sender is read off the subject here,
    // so the event loop gets no strings.
    struct Inbound {
        enum class Kind : uint8_t { Message, Presence, BadSubject } kind;
        NodeId from;      // Message: the sender; Presence: the node named
        uint32_t offset;  // of its bytes in the batch (BadSubject: of the subject)
        uint32_t size;
    };
    struct InboundBatch {
        std::vector<Inbound> items;
        std::vector<uint8_t> bytes;
        std::span<uint8_t> Bytes(const Inbound& in) { return {bytes.data() + in.offset, in.size}; }
        void Clear() {
            items.clear();
            bytes.clear();
        }
    };
    struct Event {
        enum class Kind { Up, Down, Refused, Error, InboundDropped } kind;
        std::string text;  // what happened, for the log
    };
    // What the link is doing, for the records.
    struct Status {
        bool connected = false;
        bool announced = false;  // joined, its subjects permitted, presence going out
        std::string serverUrl;
        std::string lastError;
        uint64_t errors = 0;  // asynchronous errors the client reported
    };

    explicit FabricLink(FabricSettings settings, uint32_t epoch);
    ~FabricLink();
    FabricLink(const FabricLink&) = delete;
    FabricLink& operator=(const FabricLink&) = delete;

    // Starts the link's thread; false (and why) when the settings cannot
    // work at all, such as a TLS file that does not load.
    bool Start(std::string& error);

    // Readable while inbound messages or events wait.
    int WakeFd() const { return m_wakeFd.Get(); }
    void Take(InboundBatch& inbound, std::vector<Event>& events);

    // Stages one message for the link thread (event-loop thread only).
    // Down: not announced now; Full: the link is behind by more than it may
    // hold.
    Sent Send(const NodeId& to, std::span<const uint8_t> head, std::span<const uint8_t> body = {},
              std::optional<uint16_t> dst = std::nullopt) override;
    // Hands what was staged to the link thread: one lock and one wake for
    // all the messages of a round.
    void Flush() override;

    // Connected, its subjects permitted and announced.
    bool Up() const override { return m_up.load(std::memory_order_acquire); }
    Status CurrentStatus() const;
    const FabricSubjects& Subjects() const { return m_subjects; }
    const NodeId& Me() const { return m_settings.me; }
    const FabricSettings& Settings() const { return m_settings; }
    uint32_t Epoch() const { return m_epoch; }

    // What the link may hold for the cluster before Send says Full, and
    // what may wait for the event loop before arrivals are dropped.
    static constexpr size_t kMaxQueuedBytes = 4 << 20;
    static constexpr size_t kMaxInboundBytes = 16 << 20;

private:
    // Messages waiting for the link thread: where each lies in one buffer.
    struct Outbound {
        NodeId to;
        size_t offset;
        size_t size;
    };

    void Run();
    bool Connect(std::string& error);
    bool Subscribe(const std::string& subject, __natsSubscription*& sub, std::string& error);
    // Whether the cluster lets this node publish and hear what it must:
    // checked once joined, before anyone is told.
    bool CheckPermitted(std::string& error);
    // Waits until the server has taken in everything sent so far, serving
    // the socket meanwhile.
    bool Settle(std::string& error);
    void Disconnect();
    // Follows the client's state: up, reconnecting, or given up.
    void WatchState();
    uint64_t Reconnects() const;
    void Publish(const std::vector<Outbound>& batch, const std::vector<uint8_t>& data);
    void Announce();
    // Waits for the socket, for messages to send or for `until`, and does
    // the reads and writes the socket is ready for.
    void Serve(std::chrono::steady_clock::time_point until);
    // Moves what the client has taken off the socket into the inbound queue.
    void TakeArrivals();
    // Waits for a stop, up to `wait`, while there is no connection.
    void Pause(std::chrono::milliseconds wait);
    void Post(Event event);
    void WakeLocked();
    void WakeLinkThread();
    const std::string& SubjectTo(const NodeId& to);
    std::string ServerUrl() const;
    void SetUp(bool up);
    // The client's asynchronous errors (on its own thread).
    void OnAsyncError(__natsConnection* nc, __natsSubscription* sub, int status);

    // The client's event loop interface (FabricLink.cpp). Attach, detach
    // and the write interest may come from the client's own threads (a
    // reconnection, its pings): they only note the socket and what to poll
    // it for, and wake the link thread.
    struct ClientLoop;

    FabricSettings m_settings;
    const uint32_t m_epoch;
    FabricSubjects m_subjects;
    platform::UniqueFd m_wakeFd;
    std::atomic<bool> m_up{false};

    // The event loop's own: messages staged this round.
    std::vector<Outbound> m_staged;
    std::vector<uint8_t> m_stagedData;
    std::atomic<size_t> m_queuedBytes{0};  // what the link thread has yet to take

    // The link thread's own.
    __natsConnection* m_conn = nullptr;
    __natsSubscription* m_inbox = nullptr;
    __natsSubscription* m_presence = nullptr;
    std::unordered_map<uint64_t, std::string> m_subjectCache;
    std::string m_lastRefusal;
    uint64_t m_reconnects = 0;  // the client's count, to tell a quick move to another server
    std::string m_presenceSubject;
    InboundBatch m_arrived;  // taken off the socket, on their way to the queue
    std::string m_lastSubject;  // the last packet subject read, and its sender
    NodeId m_lastSender;

    // The client's socket and what to poll it for, as its callbacks say.
    platform::UniqueFd m_linkWakeFd;  // readable when the link thread has work: messages, a stop
    std::atomic<int> m_socket{-1};
    std::atomic<bool> m_readWanted{false};
    std::atomic<bool> m_writeWanted{false};

    mutable std::mutex m_lock;  // guards everything below
    bool m_stopping = false;
    bool m_joining = false;     // errors while joining are the join's, said by it
    std::vector<Outbound> m_outbound;
    std::vector<uint8_t> m_outboundData;
    InboundBatch m_inbound;
    uint64_t m_inboundDropped = 0;
    std::vector<Event> m_events;
    bool m_woken = false;
    Status m_status;

    std::thread m_thread;
};

}  // namespace zq::fabric
