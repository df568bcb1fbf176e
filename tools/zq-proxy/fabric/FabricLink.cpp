#include "fabric/FabricLink.h"

#include <nats/nats.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "fabric/FabricMessage.h"

namespace zq::fabric {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStateCheck = std::chrono::milliseconds(100);
constexpr auto kAnnounceEvery = std::chrono::milliseconds(1000);
constexpr auto kRetryFirst = std::chrono::milliseconds(500);
constexpr auto kRetryMost = std::chrono::milliseconds(5000);

std::string StatusText(natsStatus status) {
    natsStatus last = NATS_OK;
    const char* detail = nats_GetLastError(&last);
    std::string text = natsStatus_GetText(status);
    if (detail != nullptr && *detail != '\0' && text != detail) text += ": " + std::string(detail);
    return text;
}

}  // namespace

FabricLink::FabricLink(FabricSettings settings)
    : m_settings(std::move(settings)),
      m_subjects(m_settings.prefix),
      m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      m_presenceSubject(m_subjects.Presence(m_settings.me)),
      m_presencePrefix(m_settings.prefix + ".presence.") {}

FabricLink::~FabricLink() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
    }
    m_work.notify_all();
    if (m_thread.joinable()) m_thread.join();
    Disconnect();
}

bool FabricLink::Start(std::string& error) {
    if (!m_wakeFd.Valid()) {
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
    if (s == NATS_OK) s = natsOptions_SetPingInterval(opts, 1000);
    if (s == NATS_OK) s = natsOptions_SetMaxPingsOut(opts, 3);
    if (s == NATS_OK && !c.user.empty()) s = natsOptions_SetUserInfo(opts, c.user.c_str(), c.password.c_str());
    if (s == NATS_OK && !c.token.empty()) s = natsOptions_SetToken(opts, c.token.c_str());
    if (s == NATS_OK && !c.credentialsFile.empty())
        s = natsOptions_SetUserCredentialsFromFiles(opts, c.credentialsFile.c_str(), nullptr);
    if (s == NATS_OK && (!c.tlsCa.empty() || !c.tlsCert.empty())) s = natsOptions_SetSecure(opts, true);
    if (s == NATS_OK && !c.tlsCa.empty()) s = natsOptions_LoadCATrustedCertificates(opts, c.tlsCa.c_str());
    if (s == NATS_OK && !c.tlsCert.empty())
        s = natsOptions_LoadCertificatesChain(opts, c.tlsCert.c_str(), c.tlsKey.c_str());
    if (s == NATS_OK && !c.tlsHostname.empty()) s = natsOptions_SetExpectedHostname(opts, c.tlsHostname.c_str());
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
    // Subscriptions are in place at the server before anyone is told.
    if ((s = natsConnection_FlushTimeout(m_conn, 2000)) != NATS_OK) {
        error = StatusText(s);
        Disconnect();
        return false;
    }
    return true;
}

bool FabricLink::Subscribe(const std::string& subject, natsSubscription*& sub, std::string& error) {
    const natsStatus s = natsConnection_Subscribe(&sub, m_conn, subject.c_str(), OnMessage, this);
    if (s != NATS_OK) {
        error = "subscribing to " + subject + ": " + StatusText(s);
        sub = nullptr;
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_liveSubscriptions;
    }
    natsSubscription_SetOnCompleteCB(sub, OnSubscriptionDone, this);
    // What waits in the client for us; beyond it the client drops and says so.
    natsSubscription_SetPendingLimits(sub, 1 << 20, 64 << 20);
    return true;
}

void FabricLink::Disconnect() {
    m_up = false;
    for (natsSubscription* sub : {m_inbox, m_presence})
        if (sub != nullptr) natsSubscription_Unsubscribe(sub);
    if (m_conn != nullptr) natsConnection_Close(m_conn);
    {
        // No message handler may run once this object is gone.
        std::unique_lock<std::mutex> guard(m_lock);
        m_subscriptionDone.wait_for(guard, std::chrono::seconds(5), [this] { return m_liveSubscriptions == 0; });
    }
    for (natsSubscription** sub : {&m_inbox, &m_presence}) {
        if (*sub != nullptr) natsSubscription_Destroy(*sub);
        *sub = nullptr;
    }
    if (m_conn != nullptr) natsConnection_Destroy(m_conn);
    m_conn = nullptr;
}

void FabricLink::OnSubscriptionDone(void* closure) {
    auto* self = static_cast<FabricLink*>(closure);
    std::lock_guard<std::mutex> guard(self->m_lock);
    --self->m_liveSubscriptions;
    self->m_subscriptionDone.notify_all();
}

void FabricLink::OnMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
    auto* self = static_cast<FabricLink*>(closure);
    Inbound in;
    in.subject = natsMsg_GetSubject(msg);
    const auto* data = reinterpret_cast<const uint8_t*>(natsMsg_GetData(msg));
    const int length = natsMsg_GetDataLength(msg);
    if (data != nullptr && length > 0) in.data.assign(data, data + length);
    natsMsg_Destroy(msg);
    in.presence = in.subject.compare(0, self->m_presencePrefix.size(), self->m_presencePrefix) == 0;
    std::lock_guard<std::mutex> guard(self->m_lock);
    if (self->m_inboundBytes + in.data.size() > kMaxInboundBytes) {
        if (self->m_inboundDropped++ == 0)
            self->m_events.push_back({Event::Kind::InboundDropped, "the event loop is behind; arrivals dropped", {}});
    } else {
        self->m_inboundBytes += in.data.size();
        self->m_inbound.push_back(std::move(in));
    }
    self->WakeLocked();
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

void FabricLink::Take(std::vector<Inbound>& inbound, std::vector<Event>& events) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(m_wakeFd.Get(), &count, sizeof count);
    std::lock_guard<std::mutex> guard(m_lock);
    inbound.swap(m_inbound);
    events.swap(m_events);
    m_inbound.clear();
    m_events.clear();
    m_inboundBytes = 0;
    m_woken = false;
    if (m_inboundDropped > 0) {
        events.push_back({Event::Kind::InboundDropped, std::to_string(m_inboundDropped) + " arrivals dropped", {}});
        m_inboundDropped = 0;
    }
}

FabricLink::Sent FabricLink::Send(const NodeId& to, std::span<const uint8_t> packet) {
    if (!Up()) return Sent::Down;
    bool first = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_outboundData.size() + packet.size() > kMaxQueuedBytes) return Sent::Full;
        first = m_outbound.empty();
        m_outbound.push_back({to, m_outboundData.size(), packet.size()});
        m_outboundData.insert(m_outboundData.end(), packet.begin(), packet.end());
    }
    if (first) m_work.notify_one();
    return Sent::Queued;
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
    for (const Outbound& out : batch) {
        const uint8_t* packet = data.data() + out.offset;
        const natsStatus s = m_conn == nullptr || !Up()
                                 ? NATS_CONNECTION_DISCONNECTED
                                 : natsConnection_Publish(m_conn, SubjectTo(out.to).c_str(), packet,
                                                          static_cast<int>(out.size));
        if (s != NATS_OK)
            Post({Event::Kind::Lost, "could not publish to " + NodeText(out.to) + ": " + natsStatus_GetText(s),
                  CmdHead::Decode(packet)});
    }
}

void FabricLink::Announce() {
    uint8_t presence[kPresenceSize];
    EncodePresence(m_settings.me, presence);
    natsConnection_Publish(m_conn, m_presenceSubject.c_str(), presence, sizeof presence);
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
        if (up && Up()) Post({Event::Kind::Up, "lost its server; moved to " + ServerUrl(), {}});
    }
    if (up != Up()) {
        m_up = up;
        if (up)
            Post({Event::Kind::Up, "fabric back: connected to " + ServerUrl(), {}});
        else
            Post({Event::Kind::Down,
                  "lost the fabric; reconnecting. Local routing goes on; packets for other hosts are refused (code 1) "
                  "meanwhile",
                  {}});
    }
    if (status == NATS_CONN_STATUS_CLOSED) Disconnect();
}

void FabricLink::Run() {
    std::vector<Outbound> batch;
    std::vector<uint8_t> data;
    auto retry = kRetryFirst;
    auto nextAnnounce = Clock::now();
    for (;;) {
        if (m_conn == nullptr) {
            std::string error;
            if (Connect(error)) {
                retry = kRetryFirst;
                m_lastError.clear();
                m_up = true;
                m_reconnects = Reconnects();
                Post({Event::Kind::Up, "joined the fabric at " + ServerUrl(), {}});
                nextAnnounce = Clock::now();
            } else {
                // Said once per distinct reason, not at every try.
                if (error != m_lastError) Post({Event::Kind::Refused, error, {}});
                m_lastError = error;
                std::unique_lock<std::mutex> guard(m_lock);
                m_work.wait_for(guard, retry, [this] { return m_stopping; });
                if (m_stopping) return;
                retry = std::min(retry * 2, kRetryMost);
                // Packets handed over while down are refused by Send; none wait.
                continue;
            }
        }
        {
            std::unique_lock<std::mutex> guard(m_lock);
            const auto until = std::min(nextAnnounce, Clock::now() + kStateCheck);
            m_work.wait_until(guard, until, [this] { return m_stopping || !m_outbound.empty(); });
            if (m_stopping) return;
            batch.swap(m_outbound);
            data.swap(m_outboundData);
        }
        Publish(batch, data);
        batch.clear();
        data.clear();
        if (Clock::now() >= nextAnnounce && Up()) {
            Announce();
            nextAnnounce = Clock::now() + kAnnounceEvery;
        }
        WatchState();
    }
}

}  // namespace zq::fabric
