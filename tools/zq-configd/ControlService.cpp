/*
 * Answers configuration control requests on one worker thread: Submit queues a request with its
 * requester under m_lock and wakes Run, which pops one at a time, builds the reply with Answer
 * outside the lock and hands the encoded reply to the Outbox. Answer dispatches on the request
 * kind; history, show and diff read the ConfigStore and page their records to fit one reply
 * packet, while a rollback runs inside SyncService::RunExclusive for its module. Stop, also run by
 * the destructor, sets m_stop, wakes the thread and joins it.
 */
#include "ControlService.h"

#include <algorithm>

#include "ChangeList.h"
#include "ConfigStore.h"
#include "ModuleSyncer.h"
#include "Outbox.h"
#include "SyncService.h"

namespace zq::configd {

namespace {
// fileCount is narrowed to 32 bits for the wire record.
wire::VersionRecord Record(const VersionInfo& v) {
    return {v.number, v.timeMs, v.value1, v.value2, static_cast<uint32_t>(v.fileCount), v.bytes, v.origin};
}

// Turns lowercase hex into bytes, two digits per byte, high nibble first: "0a" gives 0x0a. A
// string shorter than 64 digits leaves the remaining bytes zero, and only digits 0-9 and a-f are
// handled.
std::array<uint8_t, 32> HashBytes(const std::string& hex) {
    std::array<uint8_t, 32> out{};
    auto nibble = [](char c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
    for (size_t i = 0; i < 32 && 2 * i + 1 < hex.size(); ++i)
        out[i] = static_cast<uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    return out;
}

// Name to hash, the form Compare takes; a repeated name keeps the last hash.
FileHashes Hashes(const VersionInfo& v) {
    FileHashes out;
    for (const FileInfo& f : v.files) out[f.name] = f.sha256;
    return out;
}

// Takes records from `first` on while they fit one packet.
template <typename T>
void Page(const std::vector<T>& all, uint32_t first, size_t used, std::vector<T>& out, wire::ConfigReply& r) {
    // total and first go in the reply so the requester sees how many records exist and where this
    // page begins; first is clamped to total, giving an empty page past the end.
    r.total = static_cast<uint32_t>(all.size());
    r.first = std::min<uint32_t>(first, r.total);
    for (size_t i = r.first; i < all.size() && out.size() < 0xFFFF; ++i) {
        const size_t size = wire::WireSize(all[i]);
        // Stops at the first record that would overflow the packet rather than skipping it, so a
        // page is a contiguous run. Example: head 40, limit 1000, records of 300 bytes: three fit
        // (940), and the fourth ends the page.
        if (used + size > wire::kConfigReplyMax) break;
        used += size;
        out.push_back(all[i]);
    }
}
}  // namespace

ControlService::ControlService(ConfigStore& store, ModuleSyncer& syncer, SyncService& syncs, Outbox& outbox,
                               std::chrono::milliseconds deadline)
    : m_store(store), m_syncer(syncer), m_syncs(syncs), m_outbox(outbox), m_deadline(deadline) {}

void ControlService::Start() { m_thread = std::thread([this] { Run(); }); }

void ControlService::Stop() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    m_ready.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

// Refuses after Stop or once kMaxQueued requests wait; the notify comes after the lock is released
// so the woken thread can take it at once.
bool ControlService::Submit(uint16_t requester, const wire::ConfigRequest& request) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stop || m_queue.size() >= kMaxQueued) return false;
        m_queue.emplace_back(requester, request);
    }
    m_ready.notify_one();
    return true;
}

// The lock is dropped while answering and sending, so Submit can queue during a long rollback;
// Stop is seen only between requests, and any still queued then go unanswered.
void ControlService::Run() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_ready.wait(lock, [&] { return m_stop || !m_queue.empty(); });
        if (m_stop) return;
        // Copied out before pop_front, since a reference to the front would dangle afterwards.
        const auto [requester, request] = m_queue.front();
        m_queue.pop_front();
        lock.unlock();
        m_outbox.Send(requester, wire::kCmdConfigControlReply, wire::EncodeConfigReply(Answer(request)));
        lock.lock();
    }
}

// Echoes requestId, kind and module so the requester can match the reply; an unknown kind gets
// kConfigBadRequest.
wire::ConfigReply ControlService::Answer(const wire::ConfigRequest& q) {
    wire::ConfigReply r;
    r.requestId = q.requestId;
    r.kind = q.kind;
    r.module = q.module;
    switch (q.kind) {
        case wire::kConfigHistory: History(q, r); break;
        case wire::kConfigShow: Show(q, r); break;
        case wire::kConfigDiff: Diff(q, r); break;
        case wire::kConfigRollback: Rollback(q, r); break;
        default: r.status = wire::kConfigBadRequest; break;
    }
    return r;
}

void ControlService::History(const wire::ConfigRequest& q, wire::ConfigReply& r) {
    std::vector<wire::VersionRecord> all;
    for (const VersionInfo& v : m_store.History(q.module)) all.push_back(Record(v));
    Page(all, q.first, wire::kConfigReplyHead, r.versions, r);
}

void ControlService::Show(const wire::ConfigRequest& q, wire::ConfigReply& r) {
    // versionA 0 asks for the latest version.
    const std::optional<VersionInfo> v = q.versionA == 0 ? m_store.Latest(q.module, true) : m_store.Info(q.module, q.versionA, true);
    if (!v) {
        r.status = wire::kConfigUnknown;
        return;
    }
    r.version = v->number;
    r.shown = Record(*v);
    std::vector<wire::FileRecord> all;
    for (const FileInfo& f : v->files) all.push_back({f.name, f.size, HashBytes(f.sha256)});
    // The shown version's record shares the packet, so the file records get only the room left
    // after it.
    Page(all, q.first, wire::kConfigReplyHead + wire::WireSize(*r.shown), r.files, r);
}

void ControlService::Diff(const wire::ConfigRequest& q, wire::ConfigReply& r) {
    const std::optional<VersionInfo> a = m_store.Info(q.module, q.versionA, true);
    const std::optional<VersionInfo> b = m_store.Info(q.module, q.versionB, true);
    if (!a || !b) {
        r.status = wire::kConfigUnknown;
        // Names the version not found: versionB when only it is missing, else versionA, also when
        // both are.
        r.version = a ? q.versionB : q.versionA;
        return;
    }
    std::vector<wire::ChangeRecord> all;
    for (const Change& c : Compare(Hashes(*a), Hashes(*b))) all.push_back({static_cast<uint8_t>(c.kind), c.name});
    Page(all, q.first, wire::kConfigReplyHead, r.changes, r);
}

void ControlService::Rollback(const wire::ConfigRequest& q, wire::ConfigReply& r) {
    // Only a version that exists at this moment is rolled back; otherwise the reply names it as
    // unknown.
    if (!m_store.Info(q.module, q.versionA, false)) {
        r.status = wire::kConfigUnknown;
        r.version = q.versionA;
        return;
    }
    // One deadline for the whole rollback, on the steady clock so a change of wall-clock time does
    // not move it.
    const auto deadline = std::chrono::steady_clock::now() + m_deadline;
    uint64_t number = 0;
    r.code = m_syncs.RunExclusive(q.module, [&] { return m_syncer.Rollback(q.module, q.versionA, deadline, number); });
    // The number the rollback reports back through `number`; it stays 0 if the rollback never sets
    // it.
    r.version = number;
}

}  // namespace zq::configd
