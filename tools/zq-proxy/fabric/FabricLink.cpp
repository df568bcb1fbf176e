#include "fabric/FabricLink.h"

#include <nats/nats.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "fabric/FabricMessage.h"
#include "fabric/NatsCredentials.h"

namespace zq::fabric {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStateCheck = std::chrono::milliseconds(100);
constexpr auto kAnnounceEvery = std::chrono::milliseconds(1000);
constexpr auto kRetryFirst = std::chrono::milliseconds(500);
constexpr auto kRetryMost = std::chrono::milliseconds(5000);
constexpr int64_t kSettleWaitMs = 2000;
// A server that stops answering (stopped, cut off) is left within about a
// second, well inside the fabric deadline, so acknowledgements that were
// on their way can still come through another server.
constexpr int kPingIntervalMs = 500;
constexpr int kMaxPingsOut = 2;
// Publishing never blocks here, so the client's buffer would grow without
// end behind a slow server: past this, no more packets are taken until the
// socket has taken some, and Send says Full once the queue is full too.
constexpr int kMostBuffered = 1 << 20;

// Whether this thread is a link thread: the client's callbacks come on it
// too, and need not wake it then.
thread_local bool t_linkThread = false;

std::string StatusText(natsStatus status) {
    natsStatus last = NATS_OK;
    const char* detail = nats_GetLastError(&last);
    std::string text = natsStatus_GetText(status);
    if (detail != nullptr && *detail != '\0' && text != detail) text += ": " + std::string(detail);
    return text;
}

}  // namespace

FabricLink::FabricLink(FabricSettings settings, uint32_t epoch)
    : m_settings(std::move(settings)),
      m_epoch(epoch),
      m_subjects(m_settings.prefix),
      m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      m_presenceSubject(m_subjects.Presence(m_settings.me)),
      m_linkWakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

FabricLink::~FabricLink() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
    }
    WakeLinkThread();
    if (m_thread.joinable()) m_thread.join();
    Disconnect();
}

struct FabricLink::ClientLoop {
    static natsStatus Attach(void** userData, void* loop, natsConnection*, natsSock socket) {
        auto* self = static_cast<FabricLink*>(loop);
        *userData = self;
        self->m_socket.store(socket);
        self->m_readWanted.store(true);
        if (!t_linkThread) self->WakeLinkThread();
        return NATS_OK;
    }
    static natsStatus Read(void* userData, bool add) {
        static_cast<FabricLink*>(userData)->m_readWanted.store(add);
        return NATS_OK;
    }
    static natsStatus Write(void* userData, bool add) {
        auto* self = static_cast<FabricLink*>(userData);
        self->m_writeWanted.store(add);
        if (add && !t_linkThread) self->WakeLinkThread();
        return NATS_OK;
    }
    static void AsyncError(natsConnection* nc, natsSubscription* sub, natsStatus status, void* closure) {
        static_cast<FabricLink*>(closure)->OnAsyncError(nc, sub, status);
    }
    static natsStatus Detach(void* userData) {
        auto* self = static_cast<FabricLink*>(userData);
        self->m_socket.store(-1);
        self->m_readWanted.store(false);
        self->m_writeWanted.store(false);
        return NATS_OK;
    }
};

bool FabricLink::Start(std::string& error) {
    if (!m_wakeFd.Valid() || !m_linkWakeFd.Valid()) {
        error = std::string("eventfd: ") + std::strerror(errno);
        return false;
    }
    // Settings that can never work are an error now, not a retry for ever.
    natsOptions* opts = nullptr;
    natsStatus s = natsOptions_Create(&opts);
    const FabricCredentials& c = m_settings.credentials;
    if (s == NATS_OK && !c.tlsCa.empty()) s = natsOptions_LoadCATrustedCertificates(opts, c.tlsCa.c_str());
    if (s == NATS_OK && !c.tlsCert.empty())
        s = natsOptions_LoadCertificatesChain(opts, c.tlsCert.c_str(), c.tlsKey.c_str());
    if (s != NATS_OK) {
        error = "fabric TLS settings: " + StatusText(s);
        natsOptions_Destroy(opts);
        return false;
    }
    natsOptions_Destroy(opts);
    m_thread = std::thread([this] { Run(); });
    return true;
}

bool FabricLink::Connect(std::string& error) {
    natsOptions* opts = nullptr;
    natsStatus s = natsOptions_Create(&opts);
    std::vector<const char*> urls;
    for (const std::string& url : m_settings.urls) urls.push_back(url.c_str());
    const FabricCredentials& c = m_settings.credentials;
    if (s == NATS_OK) s = natsOptions_SetServers(opts, urls.data(), static_cast<int>(urls.size()));
    if (s == NATS_OK && !m_settings.name.empty()) s = natsOptions_SetName(opts, m_settings.name.c_str());
    if (s == NATS_OK) s = natsOptions_SetTimeout(opts, 2000);
    // The client reconnects by itself, trying every server, for ever; what
    // it would buffer meanwhile stays small: packets for other hosts are
    // refused while the fabric is down.
    if (s == NATS_OK) s = natsOptions_SetMaxReconnect(opts, -1);
    if (s == NATS_OK) s = natsOptions_SetReconnectWait(opts, 250);
    if (s == NATS_OK) s = natsOptions_SetReconnectBufSize(opts, 256 * 1024);
    // A server that died without closing is noticed within seconds.
    if (s == NATS_OK) s = natsOptions_SetPingInterval(opts, kPingIntervalMs);
    if (s == NATS_OK) s = natsOptions_SetMaxPingsOut(opts, kMaxPingsOut);
    if (s == NATS_OK) s = natsOptions_SetErrorHandler(opts, ClientLoop::AsyncError, this);
    // This thread runs the socket: publishing only fills the client's
    // buffer and asks for a write, which Run does once per batch (no
    // flusher thread holding it back a millisecond), and what arrives is
    // read and parsed here (no reader thread and no delivery thread between
    // the socket and the event loop).
    if (s == NATS_OK)
        s = natsOptions_SetEventLoop(opts, this, ClientLoop::Attach, ClientLoop::Read, ClientLoop::Write,
                                     ClientLoop::Detach);
    if (s == NATS_OK) s = natsOptions_SetSendAsap(opts, true);
    if (s == NATS_OK) s = ApplyCredentials(opts, c);
    if (s == NATS_OK) s = natsConnection_Connect(&m_conn, opts);
    natsOptions_Destroy(opts);
    if (s != NATS_OK) {
        error = StatusText(s);
        m_conn = nullptr;
        return false;
    }
    if (!Subscribe(m_subjects.Inbox(m_settings.me), m_inbox, error) ||
        (m_settings.me.kind == NodeKind::Proxy && !Subscribe(m_subjects.AllPresence(), m_presence, error))) {
        Disconnect();
        return false;
    }
    // Subscriptions are in place at the server, and allowed, before anyone
    // is told.
    if (!CheckPermitted(error)) {
        Disconnect();
        return false;
    }
    return true;
}

bool FabricLink::CheckPermitted(std::string& error) {
    // A denied subscription or publish is answered by the server with an
    // error before the answer to the ping that Settle waits for. First the
    // subscriptions and a packet to a subject nobody hears (address 0 is no
    // node's); only then the announcement, so that a node that cannot hear
    // its packets is never seen up.
    const auto denied = [&] {
        const char* text = nullptr;
        if (natsConnection_GetLastError(m_conn, &text) != NATS_NOT_PERMITTED) return false;
        // The server's words first: they are what the records keep.
        error = std::string(text != nullptr && *text != '\0' ? text : "Permissions Violation") +
                ": the cluster does not let this node use its subjects; it stays unannounced (check the user's "
                "publish and subscribe permissions)";
        return true;
    };
    const std::string probe = m_subjects.Data({NodeKind::Proxy, 0}, m_settings.me);
    natsConnection_Publish(m_conn, probe.c_str(), nullptr, 0);
    if (!Settle(error) || denied()) return false;
    Announce();
    return Settle(error) && !denied();
}

bool FabricLink::Subscribe(const std::string& subject, natsSubscription*& sub, std::string& error) {
    const natsStatus s = natsConnection_SubscribeSync(&sub, m_conn, subject.c_str());
    if (s != NATS_OK) {
        error = "subscribing to " + subject + ": " + StatusText(s);
        sub = nullptr;
        return false;
    }
    // What waits in the client for us; beyond it the client drops and says so.
    natsSubscription_SetPendingLimits(sub, 1 << 20, 64 << 20);
    return true;
}

bool FabricLink::Settle(std::string& error) {
    // The client's flush waits for the server's answer to a ping, which
    // only this thread can read: it waits on a thread of its own.
    std::atomic<bool> done{false};
    natsStatus s = NATS_OK;
    std::thread ping;
    try {
        ping = std::thread([&] {
            s = natsConnection_FlushTimeout(m_conn, kSettleWaitMs);
            done = true;
            WakeLinkThread();
        });
    } catch (const std::system_error& e) {
        error = std::string("starting a thread: ") + e.what();
        return false;
    }
    while (!done) Serve(Clock::now() + kStateCheck);
    ping.join();
    if (s != NATS_OK) error = StatusText(s);
    return s == NATS_OK;
}

void FabricLink::Disconnect() {
    m_up = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_status.connected = false;
        m_status.announced = false;
    }
    for (natsSubscription* sub : {m_inbox, m_presence})
        if (sub != nullptr) natsSubscription_Unsubscribe(sub);
    if (m_conn != nullptr) natsConnection_Close(m_conn);
    for (natsSubscription** sub : {&m_inbox, &m_presence}) {
        if (*sub != nullptr) natsSubscription_Destroy(*sub);
        *sub = nullptr;
    }
    if (m_conn != nullptr) natsConnection_Destroy(m_conn);
    m_conn = nullptr;
    m_socket = -1;
    m_readWanted = false;
    m_writeWanted = false;
}

void FabricLink::TakeArrivals() {
    for (natsSubscription* sub : {m_inbox, m_presence}) {
        if (sub == nullptr) continue;
        // Only what the last read parsed, never a wait. A slow-consumer report
        // (the client dropped some) comes to the error handler.
        natsMsg* msg = nullptr;
        for (natsStatus s; (s = natsSubscription_NextMsg(&msg, sub, 0)) != NATS_TIMEOUT; msg = nullptr) {
            if (s == NATS_SLOW_CONSUMER) continue;
            if (s != NATS_OK) break;
            const std::string_view subject = natsMsg_GetSubject(msg);
            const auto* data = reinterpret_cast<const uint8_t*>(natsMsg_GetData(msg));
            const int length = natsMsg_GetDataLength(msg);
            std::optional<NodeId> from;
            if (sub == m_presence) {
                from = m_subjects.PresenceSender(subject);
            } else if (subject == m_lastSubject) {
                // A busy peer's messages come one after another: its subject
                // is read once.
                from = m_lastSender;
            } else {
                from = m_subjects.DataSender(subject, m_settings.me);
                if (from) {
                    m_lastSubject.assign(subject);
                    m_lastSender = *from;
                }
            }
            Inbound in{};
            std::vector<uint8_t>& bytes = m_arrived.bytes;
            in.offset = static_cast<uint32_t>(bytes.size());
            if (!from) {
                // Kept for the log: what arrived where it should not.
                in.kind = Inbound::Kind::BadSubject;
                bytes.insert(bytes.end(), subject.begin(), subject.end());
                in.size = static_cast<uint32_t>(subject.size());
            } else {
                in.kind = sub == m_presence ? Inbound::Kind::Presence : Inbound::Kind::Message;
                in.from = *from;
                if (data != nullptr && length > 0) bytes.insert(bytes.end(), data, data + length);
                in.size = static_cast<uint32_t>(bytes.size() - in.offset);
            }
            natsMsg_Destroy(msg);
            m_arrived.items.push_back(in);
        }
    }
    if (m_arrived.items.empty()) return;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_inbound.bytes.size() + m_arrived.bytes.size() > kMaxInboundBytes) {
        if (m_inboundDropped == 0)
            m_events.push_back({Event::Kind::InboundDropped, "the event loop is behind; arrivals dropped"});
        m_inboundDropped += m_arrived.items.size();
    } else if (m_inbound.items.empty()) {
        std::swap(m_inbound, m_arrived);
    } else {
        const auto shift = static_cast<uint32_t>(m_inbound.bytes.size());
        m_inbound.bytes.insert(m_inbound.bytes.end(), m_arrived.bytes.begin(), m_arrived.bytes.end());
        for (Inbound in : m_arrived.items) {
            in.offset += shift;
            m_inbound.items.push_back(in);
        }
    }
    m_arrived.Clear();
    WakeLocked();
}

void FabricLink::OnAsyncError(__natsConnection* nc, natsSubscription* sub, int status) {
    std::string text;
    if (status == NATS_SLOW_CONSUMER) {
        const char* subject = sub != nullptr ? natsSubscription_GetSubject(sub) : nullptr;
        text = std::string("slow consumer: the client dropped messages for ") + (subject != nullptr ? subject : "?");
    } else {
        const char* last = nullptr;
        natsConnection_GetLastError(nc, &last);
        text = last != nullptr && *last != '\0' ? last : natsStatus_GetText(static_cast<natsStatus>(status));
    }
    std::lock_guard<std::mutex> guard(m_lock);
    const uint64_t n = ++m_status.errors;
    m_status.lastError = text;
    if (m_joining) return;
    // Said at the first, tenth, hundredth... one: a steady stream of them
    // must not flood the log.
    bool power = true;
    for (uint64_t k = n; k > 1; k /= 10)
        if (k % 10 != 0) power = false;
    if (!power) return;
    m_events.push_back({Event::Kind::Error, text + (n > 1 ? " (" + std::to_string(n) + " errors so far)" : "")});
    WakeLocked();
}

void FabricLink::WakeLinkThread() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_linkWakeFd.Get(), &one, sizeof one);
}

void FabricLink::WakeLocked() {
    if (m_woken) return;
    m_woken = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd.Get(), &one, sizeof one);
}

void FabricLink::Post(Event event) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_events.push_back(std::move(event));
    WakeLocked();
}

void FabricLink::Take(InboundBatch& inbound, std::vector<Event>& events) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(m_wakeFd.Get(), &count, sizeof count);
    inbound.Clear();
    events.clear();
    std::lock_guard<std::mutex> guard(m_lock);
    std::swap(inbound, m_inbound);
    events.swap(m_events);
    m_woken = false;
    if (m_inboundDropped > 0) {
        events.push_back({Event::Kind::InboundDropped, std::to_string(m_inboundDropped) + " arrivals dropped"});
        m_inboundDropped = 0;
    }
}

FabricLink::Status FabricLink::CurrentStatus() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_status;
}

void FabricLink::SetUp(bool up) {
    m_up = up;
    const std::string url = up ? ServerUrl() : std::string();
    std::lock_guard<std::mutex> guard(m_lock);
    m_status.announced = up;
    m_status.connected = m_conn != nullptr && natsConnection_Status(m_conn) == NATS_CONN_STATUS_CONNECTED;
    if (up) m_status.serverUrl = url;
}

FabricLink::Sent FabricLink::Send(const NodeId& to, std::span<const uint8_t> head, std::span<const uint8_t> body,
                                  std::optional<uint16_t> dst) {
    if (!Up()) return Sent::Down;
    const size_t size = head.size() + body.size();
    if (m_stagedData.size() + size + m_queuedBytes.load(std::memory_order_relaxed) > kMaxQueuedBytes) return Sent::Full;
    const size_t at = m_stagedData.size();
    m_staged.push_back({to, at, size});
    m_stagedData.insert(m_stagedData.end(), head.begin(), head.end());
    m_stagedData.insert(m_stagedData.end(), body.begin(), body.end());
    if (dst && body.size() >= kCmdHeadSize) WriteU16(m_stagedData.data() + at + head.size() + 14, *dst);
    return Sent::Queued;
}

void FabricLink::Flush() {
    if (m_staged.empty()) return;
    bool first = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        first = m_outbound.empty();
        if (first) {
            m_outbound.swap(m_staged);
            m_outboundData.swap(m_stagedData);
        } else {
            const size_t shift = m_outboundData.size();
            for (Outbound out : m_staged) {
                out.offset += shift;
                m_outbound.push_back(out);
            }
            m_outboundData.insert(m_outboundData.end(), m_stagedData.begin(), m_stagedData.end());
        }
        m_queuedBytes.store(m_outboundData.size(), std::memory_order_relaxed);
    }
    m_staged.clear();
    m_stagedData.clear();
    if (first) WakeLinkThread();
}

const std::string& FabricLink::SubjectTo(const NodeId& to) {
    auto it = m_subjectCache.find(to.Key());
    if (it == m_subjectCache.end()) it = m_subjectCache.emplace(to.Key(), m_subjects.Data(to, m_settings.me)).first;
    return it->second;
}

std::string FabricLink::ServerUrl() const {
    char url[256] = "";
    if (m_conn != nullptr) natsConnection_GetConnectedUrl(m_conn, url, sizeof url);
    return url;
}

void FabricLink::Publish(const std::vector<Outbound>& batch, const std::vector<uint8_t>& data) {
    // A message that cannot be published is not said here: what it carried
    // is settled by the acknowledgements, or reported at the deadline.
    for (const Outbound& out : batch)
        if (m_conn != nullptr && Up())
            natsConnection_Publish(m_conn, SubjectTo(out.to).c_str(), data.data() + out.offset,
                                   static_cast<int>(out.size));
}

void FabricLink::Announce() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    Presence presence;
    presence.node = m_settings.me;
    presence.epoch = m_epoch;
    presence.clockMs = static_cast<uint32_t>(ms);
    presence.deadlineMs = static_cast<uint32_t>(m_settings.deadline.count());
    uint8_t bytes[kPresenceSize];
    EncodePresence(presence, bytes);
    natsConnection_Publish(m_conn, m_presenceSubject.c_str(), bytes, sizeof bytes);
}

uint64_t FabricLink::Reconnects() const {
    natsStatistics* stats = nullptr;
    uint64_t reconnects = 0;
    if (natsStatistics_Create(&stats) == NATS_OK && natsConnection_GetStats(m_conn, stats) == NATS_OK)
        natsStatistics_GetCounts(stats, nullptr, nullptr, nullptr, nullptr, &reconnects);
    natsStatistics_Destroy(stats);
    return reconnects;
}

void FabricLink::WatchState() {
    if (m_conn == nullptr) return;
    const natsConnStatus status = natsConnection_Status(m_conn);
    const bool up = status == NATS_CONN_STATUS_CONNECTED;
    // A server that went away may be replaced before anyone looked.
    if (const uint64_t reconnects = Reconnects(); reconnects != m_reconnects) {
        m_reconnects = reconnects;
        if (up && Up()) {
            SetUp(true);
            Post({Event::Kind::Up, "lost its server; moved to " + ServerUrl()});
        }
    }
    if (up != Up()) {
        SetUp(up);
        if (up)
            Post({Event::Kind::Up, "fabric back: connected to " + ServerUrl()});
        else
            Post({Event::Kind::Down,
                  "lost the fabric; reconnecting. Local routing goes on; packets for other hosts are refused (code 1) "
                  "meanwhile"});
    }
    if (status == NATS_CONN_STATUS_CLOSED) Disconnect();
}

void FabricLink::Serve(Clock::time_point until) {
    const int socket = m_socket.load();
    const bool connected = socket >= 0 && m_conn != nullptr && natsConnection_Status(m_conn) == NATS_CONN_STATUS_CONNECTED;
    short events = 0;
    // Only a connected client reads and writes here; while it reconnects,
    // its own thread does.
    if (connected && m_readWanted) events |= POLLIN;
    if (connected && m_writeWanted) events |= POLLOUT;
    pollfd fds[2] = {{m_linkWakeFd.Get(), POLLIN, 0}, {socket, events, 0}};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    const int ready = ::poll(fds, events != 0 ? 2 : 1, static_cast<int>(std::clamp<int64_t>(left, 0, 1000)));
    if (ready <= 0) return;
    if (fds[0].revents != 0) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(m_linkWakeFd.Get(), &count, sizeof count);
    }
    if (events != 0 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
        natsConnection_ProcessReadEvent(m_conn);
        TakeArrivals();
    }
    if (events != 0 && (fds[1].revents & POLLOUT) != 0 && m_writeWanted) natsConnection_ProcessWriteEvent(m_conn);
}

void FabricLink::Pause(std::chrono::milliseconds wait) {
    const auto until = Clock::now() + wait;
    for (auto now = Clock::now(); now < until; now = Clock::now()) {
        pollfd wake{m_linkWakeFd.Get(), POLLIN, 0};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        if (::poll(&wake, 1, static_cast<int>(left)) <= 0) continue;
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(m_linkWakeFd.Get(), &count, sizeof count);
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stopping) return;
    }
}

void FabricLink::Run() {
    t_linkThread = true;
    std::vector<Outbound> batch;
    std::vector<uint8_t> data;
    auto retry = kRetryFirst;
    auto nextAnnounce = Clock::now();
    auto nextStateCheck = Clock::now();
    for (;;) {
        if (m_conn == nullptr) {
            std::string error;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_joining = true;
            }
            const bool joined = Connect(error);
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_joining = false;
                if (!joined) m_status.lastError = error;
            }
            if (joined) {
                retry = kRetryFirst;
                m_lastRefusal.clear();
                SetUp(true);
                m_reconnects = Reconnects();
                Post({Event::Kind::Up, "joined the fabric at " + ServerUrl()});
                nextAnnounce = Clock::now();
            } else {
                // Said once per distinct reason, not at every try.
                if (error != m_lastRefusal) Post({Event::Kind::Refused, error});
                m_lastRefusal = error;
                Pause(retry);
                {
                    std::lock_guard<std::mutex> guard(m_lock);
                    if (m_stopping) return;
                }
                retry = std::min(retry * 2, kRetryMost);
                // Packets handed over while down are refused by Send; none wait.
                continue;
            }
        }
        const bool backlog = natsConnection_Buffered(m_conn) >= kMostBuffered;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stopping) return;
            if (!backlog) {
                batch.swap(m_outbound);
                data.swap(m_outboundData);
                m_queuedBytes.store(0, std::memory_order_relaxed);
            }
        }
        Publish(batch, data);
        batch.clear();
        data.clear();
        if (Clock::now() >= nextAnnounce && Up()) {
            Announce();
            nextAnnounce = Clock::now() + kAnnounceEvery;
        }
        // What the batch left in the client's buffer goes out in one write.
        if (m_writeWanted) natsConnection_ProcessWriteEvent(m_conn);
        if (Clock::now() >= nextStateCheck) {
            WatchState();
            nextStateCheck = Clock::now() + kStateCheck;
        }
        if (m_conn != nullptr) Serve(std::min(nextAnnounce, nextStateCheck));
    }
}

}  // namespace zq::fabric
