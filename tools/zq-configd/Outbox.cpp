/*
 * Queues replies to local modules and sends them one at a time on the outbox's own thread, so Send
 * holds the lock only briefly. Stop sets the flag, wakes the thread and joins it, and packets
 * still queued then are never sent.
 */
#include "Outbox.h"

#include <string>

#include "ServiceLog.h"
#include "zq_cmder_helper.h"

namespace zq::configd {

void Outbox::Start() { m_thread = std::thread([this] { Run(); }); }

void Outbox::Stop() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    m_ready.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void Outbox::Send(uint16_t module, uint32_t command, std::vector<uint8_t> payload) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stop) return;
        // At 1024 queued packets each new one is logged and dropped, so memory stays bounded and
        // the link thread never blocks.
        if (m_queue.size() >= kMaxQueued) {
            m_log.Line("a reply to module " + std::to_string(module) + " is dropped: " + std::to_string(kMaxQueued) +
                       " replies wait already");
            return;
        }
        m_queue.push_back({module, command, std::move(payload)});
    }
    m_ready.notify_one();
}

void Outbox::Run() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_ready.wait(lock, [&] { return m_stop || !m_queue.empty(); });
        if (m_stop) return;
        Packet p = std::move(m_queue.front());
        m_queue.pop_front();
        // The lock is released around the library call so Send can keep queueing while a packet
        // goes out.
        lock.unlock();
        const int32_t r = SEND_CMD_TO_LOCALMODULE(p.module, p.command, static_cast<int32_t>(p.payload.size()), p.payload.data());
        if (r != ZQ_OK) m_log.Line("a reply to module " + std::to_string(p.module) + " could not go: " + GET_ERRSTR(r));
        lock.lock();
    }
}

}  // namespace zq::configd
