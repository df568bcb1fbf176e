/*
 * Runs module syncs for requests from the link thread on a pool of workers, plus a watcher that
 * replies at the deadline. Submit splits a request into one task per module; m_busy marks modules
 * whose sync waits or runs, and m_active counts queued and running tasks. The worker that finishes
 * the last module replies, unless Watch replied first at the deadline; the shared Pending outlives
 * whichever replies.
 */
#include "SyncService.h"

#include <algorithm>

#include "Outbox.h"
#include "ConfigVersion.h"

namespace zq::configd {

SyncService::SyncService(Settings settings, ModuleSync sync, Outbox& outbox)
    : m_settings(settings), m_sync(std::move(sync)), m_outbox(outbox) {}

void SyncService::Start() {
    // There is at least one worker even when workers is 0; the extra thread is the deadline
    // watcher.
    for (size_t i = 0; i < std::max<size_t>(1, m_settings.workers); ++i) m_threads.emplace_back([this] { Work(); });
    m_threads.emplace_back([this] { Watch(); });
}

void SyncService::Stop() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    m_tasksReady.notify_all();
    m_deadlinesChanged.notify_all();
    for (std::thread& t : m_threads)
        if (t.joinable()) t.join();
    m_threads.clear();
}

void SyncService::Submit(uint16_t requester, SyncRequest request) {
    auto p = std::make_shared<Pending>();
    p->requester = requester;
    p->deadline = Clock::now() + m_settings.deadline;
    const size_t n = request.modules.size();
    p->results.resize(n);
    p->done.assign(n, false);
    p->left = n;
    p->request = std::move(request);

    std::lock_guard<std::mutex> guard(m_lock);
    // After Stop the request is dropped without a reply.
    if (m_stop) return;
    for (size_t i = 0; i < n; ++i) {
        const uint16_t module = p->request.modules[i];
        p->results[i].module = module;
        // A module listed twice in one request gets kSyncRepeated the second time, since the first
        // already set its bit.
        if (m_busy.test(module)) {
            Finish(*p, i, kSyncRepeated);
        } else if (m_active >= m_settings.queue) {
            Finish(*p, i, kSyncQueueFull);
        } else {
            m_busy.set(module);
            ++m_active;
            m_tasks.push_back({p, i});
        }
    }
    // When every module was refused, the reply goes now and the request is never tracked.
    if (p->left == 0) {
        Reply(*p);
        return;
    }
    m_unanswered.push_back(p);
    m_tasksReady.notify_all();
    m_deadlinesChanged.notify_one();
}

uint32_t SyncService::RunExclusive(uint16_t module, const std::function<uint32_t()>& work) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_busy.test(module)) return kSyncRepeated;
        m_busy.set(module);
    }
    uint32_t code = kSyncNotConfirmed;
    try {
        // An exception leaves kSyncNotConfirmed; the busy bit is cleared either way.
        code = work();
    } catch (...) {
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_busy.reset(module);
    return code;
}

void SyncService::Work() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_tasksReady.wait(lock, [&] { return m_stop || !m_tasks.empty(); });
        if (m_stop) return;
        Task task = std::move(m_tasks.front());
        m_tasks.pop_front();
        Pending& p = *task.pending;
        const uint16_t module = p.request.modules[task.index];
        uint32_t code = kSyncNotConfirmed;
        // One that waited past its reply is not started: the caller was told 4.
        if (Clock::now() < p.deadline) {
            lock.unlock();
            try {
                code = m_sync(module, p.request.value1, p.request.value2, p.deadline);
            } catch (...) {
                code = kSyncNotConfirmed;
            }
            lock.lock();
        }
        // The bit and the slot are freed even for a task skipped past its deadline, so the module
        // can be synced again.
        m_busy.reset(module);
        --m_active;
        Finish(p, task.index, code);
        // Finish ignores codes once the reply went, so a late result never changes what the caller
        // was told, and replied prevents a second reply.
        if (p.left == 0 && !p.replied) Reply(p);
    }
}

void SyncService::Watch() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stop) {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        for (const auto& p : m_unanswered) {
            if (p->replied) continue;
            if (p->deadline <= now) {
                for (size_t i = 0; i < p->results.size(); ++i)
                    if (!p->done[i]) p->results[i].code = kSyncNotConfirmed;
                Reply(*p);
            } else {
                next = std::min(next, p->deadline);
            }
        }
        std::erase_if(m_unanswered, [](const auto& p) { return p->replied; });
        // With nothing pending it sleeps until Submit or Reply notifies, otherwise until the
        // nearest deadline.
        if (next == Clock::time_point::max()) m_deadlinesChanged.wait(lock);
        else m_deadlinesChanged.wait_until(lock, next);
    }
}

void SyncService::Finish(Pending& p, size_t index, uint32_t code) {
    if (p.done[index]) return;
    p.done[index] = true;
    --p.left;
    if (!p.replied) p.results[index].code = code;
}

void SyncService::Reply(Pending& p) {
    // Reply notifies the watcher so that it removes the answered entry.
    p.replied = true;
    m_outbox.Send(p.requester, kCmdSyncReply, EncodeSyncReply(p.request.token, p.results));
    m_deadlinesChanged.notify_one();
}

}  // namespace zq::configd
