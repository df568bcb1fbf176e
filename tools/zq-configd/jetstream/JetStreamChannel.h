#pragma once
#include <nats/nats.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VersionChannel.h"
#include "jetstream/ConfigSubjects.h"
#include "jetstream/ConfirmTable.h"
#include "jetstream/ContentCache.h"
#include "jetstream/HostPresence.h"
#include "jetstream/JetStreamSettings.h"

namespace zq::configd {

// Versions across hosts through NATS JetStream. The stream keeps each
// module's latest version (its manifest) and file contents by their hash;
// every host reads the manifests in stream order on one thread, from the
// latest of each module on (what it missed while down) to the new ones, and
// tells every host on a plain subject what it made of each. Each sync first
// asks which hosts are up (a roll call): those are the ones it waits for. The stream's
// sequence numbers the version, so two hosts that sync a module at once end
// on the same version everywhere.
class JetStreamChannel final : public VersionChannel {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr const char* kStream = "ZQ_CONFIG";

    // What went wrong, counted since Start.
    struct Counts {
        uint64_t applied = 0;         // versions handed to apply
        uint64_t malformed = 0;       // manifests, confirmations or presence that could not be read
        uint64_t oversize = 0;        // manifests over this host's limits
        uint64_t missingContent = 0;  // a version whose content is gone or does not match its hash
        uint64_t localOnly = 0;       // versions applied here alone: the stream was out of reach
    };

    explicit JetStreamChannel(JetStreamSettings settings);
    ~JetStreamChannel() override;
    JetStreamChannel(const JetStreamChannel&) = delete;
    JetStreamChannel& operator=(const JetStreamChannel&) = delete;

    bool Start(Apply apply, std::string& error) override;
    uint32_t Distribute(const ConfigVersion& version, Clock::time_point deadline) override;
    void Stop() override;

    Counts Totals() const;
    // The other hosts heard lately, by name.
    std::vector<std::string> HostsUp() const { return m_hosts.Up(); }

private:
    struct Callbacks;
    enum class Fetched { Ok, Missing, Stopped };

    bool Connect(std::string& error);
    void Run();
    bool SetUp(std::string& error);
    bool EnsureStream(std::string& error);
    void TearDown();
    void Announce(PresenceNote::Kind kind);
    void OnPresence(const PresenceNote& note);
    void Handle(natsMsg* msg);
    Fetched Fetch(const Manifest& manifest, ConfigVersion& version);
    uint32_t ApplyHere(const ConfigVersion& version);
    void Confirm(uint16_t module, uint64_t number, uint32_t code);
    bool Publish(const ConfigVersion& version, Clock::time_point deadline, uint64_t& number, std::string& error);
    uint32_t ApplyLocalOnly(const ConfigVersion& version, const std::string& why);
    void CaughtUp();
    void Warn(std::atomic<uint64_t>& counter, const std::string& text);
    void Wake();

    const JetStreamSettings m_settings;
    const ConfigSubjects m_subjects;
    Apply m_apply;
    HostPresence m_hosts;
    ConfirmTable m_confirms;
    ContentCache m_cache;

    natsConnection* m_conn = nullptr;
    natsSubscription* m_presenceSub = nullptr;
    natsSubscription* m_confirmSub = nullptr;
    // Owned by the channel's thread while it runs.
    jsCtx* m_js = nullptr;
    natsSubscription* m_versions = nullptr;
    std::atomic<bool> m_ready{false};  // the stream and the reader are in place
    std::atomic<bool> m_reconnected{false};
    std::atomic<bool> m_streamKnown{false};  // the stream is there as it should be
    std::atomic<bool> m_noJetStream{false};  // the servers said they have no JetStream
    uint64_t m_lastRead = 0;  // the stream sequence of the last version read (the reader's own)

    std::mutex m_applyLock;  // one apply at a time, from the thread or from a local-only sync
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_stopping = false;
    bool m_caughtUp = false;
    bool m_started = false;
    std::thread m_thread;

    std::atomic<uint64_t> m_applied{0};
    std::atomic<uint64_t> m_malformed{0};
    std::atomic<uint64_t> m_oversize{0};
    std::atomic<uint64_t> m_missingContent{0};
    std::atomic<uint64_t> m_localOnly{0};
    std::atomic<uint64_t> m_publishFailures{0};
    std::atomic<uint64_t> m_fetchRetries{0};
};

}  // namespace zq::configd
