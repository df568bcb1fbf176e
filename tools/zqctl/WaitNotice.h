#pragma once
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// Tells a person at a terminal that zqctl is waiting: if the wait lasts more
// than a second, "zqctl: waiting for <what>..." appears on stderr and is
// wiped when the wait ends. Silent when stderr is not a terminal.
namespace zqctl {

class WaitNotice {
public:
    explicit WaitNotice(std::string what);
    ~WaitNotice();
    WaitNotice(const WaitNotice&) = delete;
    WaitNotice& operator=(const WaitNotice&) = delete;

private:
    void Run();

    std::string m_what;
    std::mutex m_lock;
    std::condition_variable m_ended;
    bool m_done = false;
    std::thread m_thread;
};

}  // namespace zqctl
