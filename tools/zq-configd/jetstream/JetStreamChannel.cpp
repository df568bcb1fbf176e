#include "jetstream/JetStreamChannel.h"

#include <algorithm>
#include <set>

#include "fabric/FabricSubjects.h"
#include "fabric/NatsCredentials.h"
#include "jetstream/ContentHash.h"
#include "jetstream/NatsHandles.h"

namespace zq::configd {
namespace {

using Ms = std::chrono::milliseconds;
constexpr Ms kIdleWait{250};
// The reader waits this long for a version at a time (Stop ends the wait
// by closing the connection), then looks whether the client reconnected.
constexpr int64_t kReadWaitMs = 5000;
constexpr Ms kRetryWait{1000};
constexpr Ms kUnreachedWait{2000};
constexpr int64_t kApiWaitMs = 2000;
// The reader's consumer sends heartbeats this often when idle; a consumer
// lost with a server is noticed and made again by the client after missed
// ones (at once when this host itself had to reconnect).
constexpr int64_t kConsumerHeartbeatNs = 5'000'000'000;

std::string StatusText(natsStatus status) {
    natsStatus last = NATS_OK;
    const char* detail = nats_GetLastError(&last);
    std::string text = natsStatus_GetText(status);
    if (detail != nullptr && *detail != '\0' && text != detail) text += ": " + std::string(detail);
    return text;
}

std::string JsText(natsStatus status, jsErrCode code) {
    return StatusText(status) + (code != 0 ? " (JetStream error " + std::to_string(code) + ")" : "");
}

// 1, 10, 100...: the times a repeated event is told.
bool WorthTelling(uint64_t count) {
    while (count >= 10 && count % 10 == 0) count /= 10;
    return count == 1;
}

int64_t MsLeft(JetStreamChannel::Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<Ms>(deadline - JetStreamChannel::Clock::now()).count();
    return std::max<int64_t>(left, 1);
}

}  // namespace

// The client's callbacks, on its own threads.
struct JetStreamChannel::Callbacks {
    static void Connected(natsConnection*, void* closure) { static_cast<JetStreamChannel*>(closure)->Wake(); }
    static void Reconnected(natsConnection*, void* closure) {
        auto* self = static_cast<JetStreamChannel*>(closure);
        self->m_reconnected = true;
        self->Wake();
    }
    static void Presence(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
        auto* self = static_cast<JetStreamChannel*>(closure);
        const NatsMsgPtr owned(msg);
        const auto note = DecodePresence({natsMsg_GetData(msg), static_cast<size_t>(natsMsg_GetDataLength(msg))});
        if (!note) return self->Warn(self->m_malformed, "a presence message that cannot be read, ignored");
        if (note->host != self->m_settings.host) self->OnPresence(*note);
    }
    static void Confirmed(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
        auto* self = static_cast<JetStreamChannel*>(closure);
        const NatsMsgPtr owned(msg);
        const auto c = DecodeConfirmation({natsMsg_GetData(msg), static_cast<size_t>(natsMsg_GetDataLength(msg))});
        if (!c) return self->Warn(self->m_malformed, "a confirmation that cannot be read, ignored");
        if (c->host != self->m_settings.host) self->m_confirms.Record(c->host, c->module, c->number, c->code);
    }
    static void PublishFailed(jsCtx*, jsPubAckErr* failure, void* closure) {
        auto* self = static_cast<JetStreamChannel*>(closure);
        self->Warn(self->m_publishFailures, "a part of a file's content did not reach the stream: " +
                                              std::string(failure->ErrText != nullptr ? failure->ErrText : ""));
    }
};

JetStreamChannel::JetStreamChannel(JetStreamSettings settings)
    : m_settings(std::move(settings)),
      m_subjects(m_settings.prefix),
      m_cache(m_settings.cacheBytes) {}

JetStreamChannel::~JetStreamChannel() { Stop(); }

JetStreamChannel::Counts JetStreamChannel::Totals() const {
    return {m_applied.load(), m_malformed.load(), m_oversize.load(), m_missingContent.load(), m_localOnly.load()};
}

void JetStreamChannel::Warn(std::atomic<uint64_t>& counter, const std::string& text) {
    const uint64_t n = ++counter;
    if (m_settings.log && WorthTelling(n)) m_settings.log(text + (n > 1 ? " (" + std::to_string(n) + " times)" : ""));
}

void JetStreamChannel::Wake() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_changed.notify_all();
}

bool JetStreamChannel::Start(Apply apply, std::string& error) {
    if (m_started) {
        error = "the channel runs already";
        return false;
    }
    if (!apply) {
        error = "no apply function";
        return false;
    }
    if (!ConfigSubjects::ValidHost(m_settings.host)) {
        error = "host name \"" + m_settings.host + "\" is not 1 to 64 letters, digits, - or _";
        return false;
    }
    if (!fabric::FabricSubjects::ValidPrefix(m_settings.prefix)) {
        error = "\"" + m_settings.prefix + "\" is not a subject prefix";
        return false;
    }
    if (m_settings.urls.empty()) {
        error = "no NATS server to join";
        return false;
    }
    m_apply = std::move(apply);
    if (!Connect(error)) return false;
    std::unique_lock<std::mutex> guard(m_lock);
    m_started = true;
    m_thread = std::thread([this] { Run(); });
    // What this host missed is applied before it serves, unless the cluster
    // is out of reach: then it serves alone meanwhile.
    const auto begun = Clock::now();
    while (!m_caughtUp && !m_stopping && Clock::now() - begun < m_settings.catchUpWait) {
        if (Clock::now() - begun > kUnreachedWait &&
            (natsConnection_Status(m_conn) != NATS_CONN_STATUS_CONNECTED || m_noJetStream))
            break;
        m_changed.wait_for(guard, kIdleWait);
    }
    if (!m_caughtUp && m_settings.log)
        m_settings.log("the versions of the cluster are not read yet; they are applied as they come");
    return true;
}

bool JetStreamChannel::Connect(std::string& error) {
    natsOptions* raw = nullptr;
    natsStatus s = natsOptions_Create(&raw);
    const NatsOptionsPtr opts(raw);
    std::vector<const char*> urls;
    for (const std::string& url : m_settings.urls) urls.push_back(url.c_str());
    const std::string name = "zq-configd " + m_settings.host;
    const fabric::FabricCredentials& c = m_settings.credentials;
    if (s == NATS_OK) s = natsOptions_SetServers(raw, urls.data(), static_cast<int>(urls.size()));
    if (s == NATS_OK) s = natsOptions_SetName(raw, name.c_str());
    if (s == NATS_OK) s = natsOptions_SetTimeout(raw, 2000);
    // Down at start is no error: the client keeps trying, and syncs apply
    // here alone until it gets through.
    if (s == NATS_OK) s = natsOptions_SetRetryOnFailedConnect(raw, true, Callbacks::Connected, this);
    if (s == NATS_OK) s = natsOptions_SetMaxReconnect(raw, -1);
    if (s == NATS_OK) s = natsOptions_SetReconnectWait(raw, 250);
    if (s == NATS_OK) s = natsOptions_SetReconnectedCB(raw, Callbacks::Reconnected, this);
    if (s == NATS_OK) s = natsOptions_SetPingInterval(raw, 5000);
    if (s == NATS_OK) s = natsOptions_SetMaxPingsOut(raw, 2);
    // This host's own presence and confirmations are not read back.
    if (s == NATS_OK) s = natsOptions_SetNoEcho(raw, true);
    // Written at once by the thread that publishes: no flusher to wake.
    if (s == NATS_OK) s = natsOptions_SetSendAsap(raw, true);
    if (s == NATS_OK) s = fabric::ApplyCredentials(raw, c);
    if (s != NATS_OK) {
        error = "NATS settings: " + StatusText(s);
        return false;
    }
    s = natsConnection_Connect(&m_conn, raw);
    if (s != NATS_OK && s != NATS_NOT_YET_CONNECTED) {
        error = "cannot join the cluster: " + StatusText(s);
        m_conn = nullptr;
        return false;
    }
    // Plain subscriptions are kept by the client across reconnections.
    s = natsConnection_Subscribe(&m_presenceSub, m_conn, m_subjects.AllPresence().c_str(), Callbacks::Presence, this);
    if (s == NATS_OK)
        s = natsConnection_Subscribe(&m_confirmSub, m_conn, m_subjects.AllConfirms().c_str(), Callbacks::Confirmed, this);
    if (s != NATS_OK) {
        error = "cannot subscribe: " + StatusText(s);
        natsSubscription_Destroy(m_presenceSub);
        natsSubscription_Destroy(m_confirmSub);
        natsConnection_Destroy(m_conn);
        m_presenceSub = m_confirmSub = nullptr;
        m_conn = nullptr;
        return false;
    }
    return true;
}

void JetStreamChannel::Run() {
    std::string lastError;
    while (true) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stopping) break;
        }
        const bool connected = natsConnection_Status(m_conn) == NATS_CONN_STATUS_CONNECTED;
        if (!m_ready && connected) {
            std::string error;
            if (SetUp(error)) {
                if (m_settings.log) m_settings.log("reading the versions of stream " + std::string(kStream));
                lastError.clear();
                // Said to all, who answer: each learns of the others.
                Announce(PresenceNote::RollCall);
            } else if (error != lastError) {
                // Said once per distinct reason: a cluster still electing its
                // leader says the same thing each second.
                if (m_settings.log) m_settings.log("stream " + std::string(kStream) + " not usable yet: " + error);
                lastError = error;
            }
        }
        // Back on another server, the reader's consumer may have gone with the
        // old one: a new one takes up after the last version read.
        if (m_ready && m_reconnected.exchange(false)) TearDown();
        if (m_ready) {
            natsMsg* msg = nullptr;
            const natsStatus s = natsSubscription_NextMsg(&msg, m_versions, kReadWaitMs);
            if (s == NATS_OK) {
                const NatsMsgPtr owned(msg);
                Handle(msg);
            } else if (s != NATS_TIMEOUT) {
                if (m_settings.log && natsConnection_Status(m_conn) != NATS_CONN_STATUS_CLOSED)
                    m_settings.log("the reader of the versions stopped: " + StatusText(s));
                TearDown();
            }
            continue;
        }
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait_for(guard, kRetryWait, [&] { return m_stopping; });
    }
    TearDown();
}

bool JetStreamChannel::SetUp(std::string& error) {
    jsOptions o;
    jsOptions_Init(&o);
    o.Wait = kApiWaitMs;
    natsStatus s = natsConnection_JetStream(&m_js, m_conn, &o);
    if (s != NATS_OK) {
        error = StatusText(s);
        return false;
    }
    // Once made or checked, the stream is not asked for again: after a
    // reconnection only the reader is new (the cluster may still be electing
    // the leader that makes streams).
    if (!m_streamKnown && !EnsureStream(error)) {
        TearDown();
        return false;
    }
    m_streamKnown = true;
    jsSubOptions so;
    jsSubOptions_Init(&so);
    so.Stream = kStream;
    so.Ordered = true;
    so.Config.DeliverPolicy = js_DeliverLastPerSubject;
    if (m_lastRead > 0) {
        so.Config.DeliverPolicy = js_DeliverByStartSequence;
        so.Config.OptStartSeq = m_lastRead + 1;
    }
    so.Config.Heartbeat = kConsumerHeartbeatNs;
    jsErrCode code = static_cast<jsErrCode>(0);
    s = js_SubscribeSync(&m_versions, m_js, m_subjects.AllVersions().c_str(), nullptr, &so, &code);
    if (s != NATS_OK) {
        error = "cannot read the versions: " + JsText(s, code);
        if (code == JSStreamNotFoundErr) m_streamKnown = false;
        TearDown();
        return false;
    }
    m_ready = true;
    jsConsumerInfo* rawInfo = nullptr;
    if (natsSubscription_GetConsumerInfo(&rawInfo, m_versions, nullptr, nullptr) == NATS_OK) {
        const JsConsumerInfoPtr info(rawInfo);
        if (info->NumPending == 0 && info->Delivered.Consumer == 0) CaughtUp();
    }
    return true;
}

bool JetStreamChannel::EnsureStream(std::string& error) {
    // One copy per server up to three: the cluster's size is what the
    // client was told of it, the URLs given and those the servers announce.
    char** servers = nullptr;
    int count = 0;
    if (natsConnection_GetServers(m_conn, &servers, &count) == NATS_OK) {
        for (int i = 0; i < count; ++i) free(servers[i]);
        free(servers);
    }
    const int64_t replicas = std::clamp<int64_t>(count, 1, 3);
    const std::string versions = m_subjects.AllVersions();
    const std::string content = m_subjects.AllContent();
    const char* subjects[] = {versions.c_str(), content.c_str()};

    jsStreamConfig cfg;
    jsStreamConfig_Init(&cfg);
    cfg.Name = kStream;
    cfg.Subjects = subjects;
    cfg.SubjectsLen = 2;
    cfg.Storage = js_FileStorage;
    cfg.Replicas = replicas;
    cfg.MaxMsgsPerSubject = 1;
    cfg.Discard = js_DiscardOld;
    jsStreamInfo* rawInfo = nullptr;
    jsErrCode code = static_cast<jsErrCode>(0);
    natsStatus s = js_AddStream(&rawInfo, m_js, &cfg, nullptr, &code);
    JsStreamInfoPtr info(rawInfo);
    if (s == NATS_OK) return true;
    if (code != JSStreamNameExistErr) {
        error = "cannot make the stream: " + JsText(s, code);
        // No JetStream on these servers: not worth waiting for at start.
        m_noJetStream = s == NATS_NO_RESPONDERS || code == JSNotEnabledErr || code == JSNotEnabledForAccountErr;
        return false;
    }
    // It is there, made by another host or an operator: it must take this
    // prefix's subjects and keep one message per subject.
    rawInfo = nullptr;
    s = js_GetStreamInfo(&rawInfo, m_js, kStream, nullptr, &code);
    info.reset(rawInfo);
    if (s != NATS_OK) {
        error = "cannot read the stream: " + JsText(s, code);
        return false;
    }
    jsStreamConfig wanted = *info->Config;
    std::vector<const char*> merged(wanted.Subjects, wanted.Subjects + wanted.SubjectsLen);
    bool change = wanted.MaxMsgsPerSubject != 1 || wanted.Replicas < replicas;
    for (const char* subject : subjects)
        if (std::none_of(merged.begin(), merged.end(), [&](const char* have) { return std::string(have) == subject; })) {
            merged.push_back(subject);
            change = true;
        }
    if (!change) return true;
    wanted.Subjects = merged.data();
    wanted.SubjectsLen = static_cast<int>(merged.size());
    wanted.MaxMsgsPerSubject = 1;
    wanted.Replicas = std::max(wanted.Replicas, replicas);
    jsStreamInfo* updated = nullptr;
    s = js_UpdateStream(&updated, m_js, &wanted, nullptr, &code);
    jsStreamInfo_Destroy(updated);
    if (s != NATS_OK) {
        error = "cannot adjust the stream: " + JsText(s, code);
        return false;
    }
    return true;
}

void JetStreamChannel::TearDown() {
    m_ready = false;
    if (m_versions != nullptr) {
        // The ordered consumer is the server's to drop once nobody reads it.
        natsSubscription_Unsubscribe(m_versions);
        natsSubscription_Destroy(m_versions);
        m_versions = nullptr;
    }
    jsCtx_Destroy(m_js);
    m_js = nullptr;
}

void JetStreamChannel::OnPresence(const PresenceNote& note) {
    const auto log = [&](const std::string& line) {
        if (m_settings.log) m_settings.log(line);
    };
    if (note.kind == PresenceNote::Leaving) {
        if (m_hosts.Left(note.host)) log("host " + note.host + " left");
        return;
    }
    if (m_hosts.Heard(note.host, Clock::now())) log("host " + note.host + " is up");
    // Only a host that reads the stream says it is up: it can confirm.
    if (note.kind == PresenceNote::RollCall && m_ready) Announce(PresenceNote::Up);
}

void JetStreamChannel::Announce(PresenceNote::Kind kind) {
    const std::string note = EncodePresence({kind, m_settings.host});
    natsConnection_Publish(m_conn, m_subjects.Presence(m_settings.host).c_str(), note.data(),
                           static_cast<int>(note.size()));
}

void JetStreamChannel::CaughtUp() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_caughtUp = true;
    m_changed.notify_all();
}

void JetStreamChannel::Handle(natsMsg* msg) {
    jsMsgMetaData* rawMeta = nullptr;
    if (natsMsg_GetMetaData(&rawMeta, msg) != NATS_OK) return Warn(m_malformed, "a version without its stream data, skipped");
    const JsMetaDataPtr meta(rawMeta);
    const uint64_t number = meta->Sequence.Stream;
    m_lastRead = number;
    struct Done {
        JetStreamChannel* self;
        bool last;
        ~Done() {
            if (last) self->CaughtUp();
        }
    } done{this, meta->NumPending == 0};

    const std::string subject = natsMsg_GetSubject(msg);
    const auto module = m_subjects.ModuleOf(subject);
    Manifest manifest;
    const WireVerdict verdict =
        DecodeManifest({natsMsg_GetData(msg), static_cast<size_t>(natsMsg_GetDataLength(msg))}, m_settings.limits,
                       manifest);
    if (verdict == WireVerdict::Oversize)
        return Warn(m_oversize, "version " + std::to_string(number) + " on " + subject +
                                    " is over this host's limits of files or bytes, skipped");
    if (!module || verdict != WireVerdict::Ok || manifest.module != *module)
        return Warn(m_malformed, "version " + std::to_string(number) + " on " + subject + " cannot be read, skipped");

    ConfigVersion version;
    version.module = manifest.module;
    version.number = number;
    version.timeMs = manifest.timeMs;
    version.origin = manifest.origin;
    version.value1 = manifest.value1;
    version.value2 = manifest.value2;
    switch (Fetch(manifest, version)) {
        case Fetched::Stopped: return;
        case Fetched::Missing:
            Warn(m_missingContent, "version " + std::to_string(number) + " of module " + std::to_string(*module) +
                                       ": a file's content is missing from the stream or does not match its hash, "
                                       "skipped");
            return Confirm(*module, number, kSyncNotConfirmed);
        case Fetched::Ok: break;
    }
    const uint32_t code = ApplyHere(version);
    if (code == kSyncDone) m_cache.Keep(version);
    Confirm(*module, number, code);
}

JetStreamChannel::Fetched JetStreamChannel::Fetch(const Manifest& manifest, ConfigVersion& version) {
    jsOptions o;
    jsOptions_Init(&o);
    o.Wait = kApiWaitMs;
    for (const ManifestFile& f : manifest.files) {
        ConfigFile file{f.name, f.sha256, {}};
        // The same content twice in one version is fetched once.
        const auto same = std::find_if(version.files.begin(), version.files.end(),
                                       [&](const ConfigFile& other) { return other.sha256 == f.sha256; });
        if (same != version.files.end()) {
            file.content = same->content;
            version.files.push_back(std::move(file));
            continue;
        }
        if (auto kept = m_cache.Find(f.sha256)) {
            file.content = std::move(*kept);
            version.files.push_back(std::move(file));
            continue;
        }
        file.content.reserve(f.size);
        const uint64_t parts = PartCount(f.size, manifest.partSize);
        for (uint64_t part = 0; part < parts; ++part) {
            const std::string subject = m_subjects.Content(f.sha256, static_cast<uint32_t>(part));
            while (true) {
                natsMsg* raw = nullptr;
                jsErrCode code = static_cast<jsErrCode>(0);
                const natsStatus s = js_GetLastMsg(&raw, m_js, kStream, subject.c_str(), &o, &code);
                const NatsMsgPtr got(raw);
                if (s == NATS_OK) {
                    file.content.append(natsMsg_GetData(raw), static_cast<size_t>(natsMsg_GetDataLength(raw)));
                    break;
                }
                if (s == NATS_NOT_FOUND || code == JSNoMessageFoundErr) return Fetched::Missing;
                // Out of reach for now: the version waits, it is never lost.
                Warn(m_fetchRetries, "cannot fetch a file's content: " + JsText(s, code) + "; trying again");
                std::unique_lock<std::mutex> guard(m_lock);
                if (m_changed.wait_for(guard, kRetryWait, [&] { return m_stopping; })) return Fetched::Stopped;
            }
            if (file.content.size() > f.size) return Fetched::Missing;
        }
        if (file.content.size() != f.size || ContentHash(file.content) != f.sha256) return Fetched::Missing;
        version.files.push_back(std::move(file));
    }
    return Fetched::Ok;
}

uint32_t JetStreamChannel::ApplyHere(const ConfigVersion& version) {
    uint32_t code = kSyncNotConfirmed;
    {
        std::lock_guard<std::mutex> guard(m_applyLock);
        code = m_apply(version);
    }
    ++m_applied;
    return code;
}

void JetStreamChannel::Confirm(uint16_t module, uint64_t number, uint32_t code) {
    // Every host hears it, not only the version's origin: a version replaced
    // in the stream before a host read it is confirmed by its successor, and
    // its origin waits for that one too.
    m_confirms.Record(m_settings.host, module, number, code);
    const std::string bytes = EncodeConfirmation({module, number, code, m_settings.host});
    natsConnection_Publish(m_conn, m_subjects.Confirm(m_settings.host).c_str(), bytes.data(),
                           static_cast<int>(bytes.size()));
}

bool JetStreamChannel::Publish(const ConfigVersion& version, Clock::time_point deadline, uint64_t& number,
                               std::string& error) {
    const int64_t maxPayload = natsConnection_GetMaxPayload(m_conn);
    Manifest manifest;
    manifest.module = version.module;
    manifest.timeMs = version.timeMs;
    manifest.value1 = version.value1;
    manifest.value2 = version.value2;
    manifest.origin = m_settings.host;
    manifest.partSize = static_cast<uint32_t>(
        std::clamp<int64_t>(std::min<int64_t>(m_settings.partSize, maxPayload - 1024), kMinPartSize, 1 << 30));

    jsOptions o;
    jsOptions_Init(&o);
    o.Wait = MsLeft(deadline);
    o.PublishAsync.MaxPending = 256;
    o.PublishAsync.ErrHandler = Callbacks::PublishFailed;
    o.PublishAsync.ErrHandlerClosure = this;
    jsCtx* rawJs = nullptr;
    natsStatus s = natsConnection_JetStream(&rawJs, m_conn, &o);
    const JsCtxPtr js(rawJs);
    if (s != NATS_OK) {
        error = StatusText(s);
        return false;
    }
    // Contents first, each once, then the manifest that names them: a host
    // that reads the manifest finds every part in the stream.
    const uint64_t failuresBefore = m_publishFailures.load();
    std::set<std::string> sent;
    ConfigVersion hashed = version;
    for (ConfigFile& file : hashed.files) {
        const std::string sha = file.sha256 = ContentHash(file.content);
        manifest.files.push_back({file.name, sha, file.content.size()});
        if (!sent.insert(sha).second) continue;
        const uint64_t parts = PartCount(file.content.size(), manifest.partSize);
        for (uint64_t part = 0; part < parts && s == NATS_OK; ++part) {
            const size_t at = part * manifest.partSize;
            const size_t length = std::min<size_t>(manifest.partSize, file.content.size() - at);
            s = js_PublishAsync(js.get(), m_subjects.Content(sha, static_cast<uint32_t>(part)).c_str(),
                                file.content.data() + at, static_cast<int>(length), nullptr);
        }
        if (s != NATS_OK) {
            error = "cannot send a file's content: " + StatusText(s);
            return false;
        }
    }
    jsPubOptions po;
    jsPubOptions_Init(&po);
    po.MaxWait = MsLeft(deadline);
    s = js_PublishAsyncComplete(js.get(), &po);
    if (s != NATS_OK || m_publishFailures.load() != failuresBefore) {
        error = "the stream did not take the contents: " + StatusText(s);
        return false;
    }
    std::sort(manifest.files.begin(), manifest.files.end(),
              [](const ManifestFile& a, const ManifestFile& b) { return a.name < b.name; });
    const std::string bytes = EncodeManifest(manifest);
    jsPubAck* rawAck = nullptr;
    jsErrCode code = static_cast<jsErrCode>(0);
    po.MaxWait = MsLeft(deadline);
    s = js_Publish(&rawAck, js.get(), m_subjects.Version(version.module).c_str(), bytes.data(),
                   static_cast<int>(bytes.size()), &po, &code);
    const JsPubAckPtr ack(rawAck);
    if (s != NATS_OK) {
        error = "the stream did not take the version: " + JsText(s, code);
        return false;
    }
    number = ack->Sequence;
    // This host reads the version back like any other: from here, not the stream.
    m_cache.Keep(hashed);
    return true;
}

uint32_t JetStreamChannel::ApplyLocalOnly(const ConfigVersion& version, const std::string& why) {
    Warn(m_localOnly, "module " + std::to_string(version.module) + ": " + why +
                          "; applied on this host alone, the others are not told (code 4)");
    ConfigVersion local = version;
    local.number = 0;
    local.origin = m_settings.host;
    return ApplyHere(local) == kSyncNoSpace ? kSyncNoSpace : kSyncNotConfirmed;
}

uint32_t JetStreamChannel::Distribute(const ConfigVersion& version, Clock::time_point deadline) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_started || m_stopping) return kSyncNotConfirmed;
    }
    // While the reader is made again after a reconnection the stream still
    // takes versions; this host applies its own once the reader is back.
    if (!m_streamKnown || natsConnection_Status(m_conn) != NATS_CONN_STATUS_CONNECTED)
        return ApplyLocalOnly(version, "the cluster's stream is out of reach");
    // The hosts up when the request came are those that must confirm: those
    // that answer the roll call. One known that does not is taken for down.
    const auto since = Clock::now();
    Announce(PresenceNote::RollCall);
    std::vector<std::string> gone;
    std::vector<std::string> hosts =
        m_hosts.Answered(since, since + std::min<Clock::duration>(m_settings.rollCallWait, (deadline - since) / 4), gone);
    for (const std::string& host : gone)
        if (m_settings.log) m_settings.log("host " + host + " did not answer the roll call: taken for down");
    hosts.push_back(m_settings.host);
    uint64_t number = 0;
    std::string error;
    if (!Publish(version, deadline, number, error)) return ApplyLocalOnly(version, error);
    return m_confirms.Wait(version.module, number, hosts, deadline);
}

void JetStreamChannel::Stop() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_started || m_stopping) return;
        m_stopping = true;
        m_changed.notify_all();
    }
    m_confirms.Close();
    // Leaving is said, so that syncs elsewhere do not wait for this host.
    Announce(PresenceNote::Leaving);
    natsConnection_FlushTimeout(m_conn, 500);
    // Drained, so that no callback runs once the channel is gone.
    for (natsSubscription* sub : {m_presenceSub, m_confirmSub})
        if (natsSubscription_Drain(sub) == NATS_OK) natsSubscription_WaitForDrainCompletion(sub, 1000);
    // Closed, the connection ends the reader's wait and any fetch.
    natsConnection_Close(m_conn);
    if (m_thread.joinable()) m_thread.join();
    natsSubscription_Destroy(m_presenceSub);
    natsSubscription_Destroy(m_confirmSub);
    natsConnection_Destroy(m_conn);
    m_presenceSub = m_confirmSub = nullptr;
    m_conn = nullptr;
}

}  // namespace zq::configd
