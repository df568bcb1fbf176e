#pragma once

namespace zq::platform {

// A descriptor that is always in the link thread's wait and becomes ready
// only when another thread asks that thread to act (close, stop, send more).
class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    bool Valid() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    void Signal();
    void Drain();

private:
    int m_fd;
};

}  // namespace zq::platform
