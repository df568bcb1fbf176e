#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace zq::configd {

class ServiceLog;

// Packets to local modules, sent by a thread of their own: the library's
// callback runs on its link thread, which must never wait for itself.
class Outbox {
public:
    static constexpr size_t kMaxQueued = 1024;

    explicit Outbox(ServiceLog& log) : m_log(log) {}
    ~Outbox() { Stop(); }
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    void Start();
    void Stop();
    void Send(uint16_t module, uint32_t command, std::vector<uint8_t> payload);

private:
    struct Packet {
        uint16_t module;
        uint32_t command;
        std::vector<uint8_t> payload;
    };
    void Run();

    ServiceLog& m_log;
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<Packet> m_queue;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace zq::configd
